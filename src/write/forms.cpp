// SPDX-License-Identifier: Apache-2.0
// Page forms: the page's content, decoded and joined, as a Form XObject
// with the page's box, rotation and resources.
#include "forms.h"

#include "codec/deflate.h"
#include "codec/filters.h"
#include "error.h"
#include "layout/geometry.h"
#include "read/decrypt.h"
#include "read/lex.h"
#include "read/value.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{

// Decoded content is held whole up to this size, so that its /Length can
// be written before it; past it, the content is decoded twice, once for its
// length and once written out piece by piece.
constexpr uint64_t max_held_content = uint64_t{16} << 20;

// Where decoded page content goes, piece by piece. A stream left out after
// some of its pieces went is taken back to the mark set before it.
struct content_sink {
    virtual ~content_sink() = default;
    virtual void take(bytes piece) = 0;
    virtual void mark() = 0;
    virtual void back_to_mark() = 0;
};

// How page content is decoded: the budget it spends, and the streams of
// an array left out (by their place in it), recorded on a first decoding
// and skipped without a word on a second.
struct content_decoding {
    decode_budget &budget;
    std::vector<size_t> left_out;
    bool again = false;
};

// Hands the decoded data of stream object rec to sink; false when there is
// nothing to add (no stream, no data, or data that cannot be decoded at
// all), and the caller takes back whatever went.
bool decode_content(const doc &d, const objrec &rec, content_decoding &how, content_sink &sink)
{
    value dict;
    bytes data;
    std::vector<unsigned char> plain;
    std::vector<filter_step> steps;
    if (!plain_stream_of(d, rec, dict, data, plain) || data.empty() ||
        !filter_chain(d, dict, steps))
        return false;
    // Content cut short or damaged keeps what decoded before the fault, as
    // viewers show it.
    decode_status status =
        decode_pieces(steps, data, how.budget, [&](bytes piece) { sink.take(piece); });
    if (status == decode_status::over_budget)
        fail_decoded_budget(how.budget);
    if (status == decode_status::unsupported || status == decode_status::too_large) {
        if (!how.again)
            warn("content stream %ld left out: %s", static_cast<long>(rec.num),
                 status == decode_status::unsupported ? "its filters are not supported"
                                                      : "it decodes to more than its limit");
        return false;
    }
    return true;
}

// Hands the content streams the array lists to sink, decoded, each after a
// line feed but the first: streams of one page divide only between tokens,
// and the line feed keeps the last token of one from running into the next.
void decode_array(const doc &d, const value &array, content_decoding &how, content_sink &sink)
{
    bool any = false;
    size_t place = 0;
    array_each(array, [&](const value &item) {
        int64_t num = object_number(item);
        const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
        const size_t at = place++;
        if (!rec || (how.again &&
                     std::find(how.left_out.begin(), how.left_out.end(), at) != how.left_out.end()))
            return true;
        sink.mark();
        if (any)
            sink.take(as_bytes(std::string_view("\n")));
        if (decode_content(d, *rec, how, sink)) {
            any = true;
        } else {
            sink.back_to_mark();
            if (!how.again)
                how.left_out.push_back(at);
        }
        return true;
    });
}

// Content held in a buffer, up to a limit; past it only counted.
struct held_content : content_sink {
    held_content(buffer &b, uint64_t most) : held(b), limit(most) {}
    void take(bytes piece) override
    {
        length += piece.size();
        if (length > limit)
            over = true;
        if (!over)
            held.append(piece);
    }
    void mark() override
    {
        marked = length;
        marked_size = held.size();
    }
    void back_to_mark() override
    {
        // A stream dropped after it ran past the limit takes that with it.
        length = marked;
        over = length > limit;
        held.truncate(marked_size);
    }
    buffer &held;
    uint64_t limit;
    uint64_t length = 0;
    uint64_t marked = 0, marked_size = 0;
    bool over = false;
};

// Content compressed as it comes onto a buffer, as pieces of one zlib
// stream: each stream of an array one piece (a stream decoding to more
// than max_held_content bytes in pieces of that size), so that the joined
// content is never held whole.
struct compressed_content : content_sink {
    explicit compressed_content(buffer &b) : content(b) {}
    void take(bytes piece) override
    {
        while (!piece.empty()) {
            size_t n = std::min<size_t>(piece.size(), max_held_content - pending.size());
            pending.append(piece.first(n));
            piece = piece.subspan(n);
            if (pending.size() == max_held_content)
                flush();
        }
    }
    void mark() override
    {
        flush();
        marked_size = content.size();
        marked_check = pieces.check;
    }
    void back_to_mark() override
    {
        pending.truncate(0);
        content.truncate(marked_size);
        pieces.check = marked_check;
    }
    void flush()
    {
        if (pending.size() == 0)
            return;
        content.reserve_more(zlib_piece_bound(pending.size()));
        content.commit(zlib_piece(pending.view(), content.spare(), pieces));
        pending.truncate(0);
    }
    buffer &content;
    buffer pending;
    zlib_pieces pieces;
    uint64_t marked_size = 0;
    uint32_t marked_check = 1;
};

// Content written into the image as it comes.
struct written_content : content_sink {
    explicit written_content(file_image &i) : image(i) {}
    void take(bytes piece) override
    {
        image.append(piece);
    }
    void mark() override {}
    void back_to_mark() override {}
    file_image &image;
};

// The content array of a page, listed in its dictionary or in an object of
// its own; kind none when its content is not an array.
value content_array(const doc &d, const objrec &page)
{
    value v = dict_get(object_value(d, page), "Contents");
    if (v.kind == value_kind::array)
        return v;
    int64_t num = object_number(v);
    const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
    if (!rec || rec->has_stream || v.kind == value_kind::dict)
        return {};
    value array = object_value(d, *rec);
    return array.kind == value_kind::array ? array : value{};
}

// The page's content joined from an array of streams, compressed piece
// by piece into content (empty when nothing decodes); false when the content
// is not an array.
bool compressed_array(const doc &d, const objrec &page, buffer &content, decode_budget &budget)
{
    value array = content_array(d, page);
    if (array.kind != value_kind::array)
        return false;
    content.reserve_more(2);
    content.commit(zlib_start(content.spare()));
    compressed_content sink(content);
    content_decoding how{budget, {}, false};
    decode_array(d, array, how, sink);
    sink.flush();
    if (content.size() == 2) {
        content.truncate(0);
        return true;
    }
    content.reserve_more(6);
    content.commit(zlib_finish(content.spare(), sink.pieces));
    return true;
}

// The data of a stream written in place after /Contents: the dictionary v,
// "stream", its line end and /Length bytes; empty when they do not fit.
bytes in_place_stream(const doc &d, const value &v)
{
    int64_t k = skip_space(v.text, v.end);
    if (!v.closed || !kw_at(v.text, k, "stream"))
        return {};
    int64_t length = stream_length(d, v);
    if (length < 0)
        return {};
    bytes t = v.text;
    int64_t start = std::min(stream_data_start(t, k), size_of(t));
    if (length > size_of(t) - start)
        return {};
    return slice(t, start, start + length);
}

// The filter entries that steps stand for, as a form writes them: a
// /Filter name or array, and /DecodeParms where a filter has parameters
// other than the defaults.
std::string filter_entries(const std::vector<filter_step> &steps)
{
    auto name_of = [](filter_kind k) {
        switch (k) {
        case filter_kind::flate:
            return "/FlateDecode";
        case filter_kind::lzw:
            return "/LZWDecode";
        case filter_kind::ascii85:
            return "/ASCII85Decode";
        case filter_kind::asciihex:
            return "/ASCIIHexDecode";
        case filter_kind::runlength:
            return "/RunLengthDecode";
        case filter_kind::crypt:
        case filter_kind::unsupported:
            break;
        }
        return "";
    };
    const decode_params plain;
    std::string names, params;
    bool any_params = false;
    for (const filter_step &step : steps) {
        const decode_params &p = step.params;
        std::string dict;
        auto entry = [&](const char *key, int64_t value, int64_t otherwise) {
            if (value != otherwise)
                dict += std::string(" /") + key + " " + std::to_string(value);
        };
        if (step.kind == filter_kind::flate || step.kind == filter_kind::lzw) {
            entry("Predictor", p.predictor, plain.predictor);
            entry("Colors", p.colors, plain.colors);
            entry("BitsPerComponent", p.bits_per_component, plain.bits_per_component);
            entry("Columns", p.columns, plain.columns);
            if (step.kind == filter_kind::lzw)
                entry("EarlyChange", p.early_change, plain.early_change);
        }
        names += (names.empty() ? "" : " ") + std::string(name_of(step.kind));
        params += (params.empty() ? "" : " ") + (dict.empty() ? "null" : "<<" + dict + " >>");
        any_params = any_params || !dict.empty();
    }
    if (steps.empty())
        return {};
    std::string out = steps.size() == 1 ? " /Filter " + names : " /Filter [" + names + "]";
    if (any_params)
        out += steps.size() == 1 ? " /DecodeParms " + params : " /DecodeParms [" + params + "]";
    return out;
}

// The page's content as the file stores it, when it is one stream whose
// filters are all known: its bytes (decrypted into plain where the
// document is encrypted) and its filter entries. False otherwise.
bool stored_content(const doc &d, const objrec &page, bytes &data, std::string &filters,
                    std::vector<unsigned char> &plain)
{
    value v = dict_get(object_value(d, page), "Contents");
    if (v.kind == value_kind::array) {
        value only;
        int count = 0;
        array_each(v, [&](const value &item) {
            only = item;
            return ++count < 2;
        });
        if (count != 1)
            return false;
        v = only;
    }
    int64_t num = object_number(v);
    const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
    value dict;
    std::vector<filter_step> steps;
    if (!rec || !rec->has_stream || !plain_stream_of(d, *rec, dict, data, plain) ||
        !filter_chain(d, dict, steps))
        return false;
    for (const filter_step &step : steps)
        if (step.kind == filter_kind::unsupported)
            return false;
    filters = filter_entries(steps);
    return true;
}

// The page's content: where it stands in the file, or decoded and handed to
// sink (then the bytes returned are empty); empty too when it has none that
// can be read.
bytes page_content(const doc &d, const objrec &page, content_decoding &how, content_sink &sink)
{
    value v = dict_get(object_value(d, page), "Contents");
    if (v.kind == value_kind::array) {
        decode_array(d, v, how, sink);
        return {};
    }
    if (v.kind == value_kind::dict) // a stream written inside the page's dictionary
        return in_place_stream(d, v);
    int64_t num = object_number(v);
    const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
    if (!rec)
        return {};
    if (!rec->has_stream) {
        // An object holding the array of content streams.
        value array = object_value(d, *rec);
        if (array.kind == value_kind::array)
            decode_array(d, array, how, sink);
        return {};
    }
    value dict;
    bytes data;
    if (!stream_of(d, *rec, dict, data) || data.empty())
        return {};
    // Unfiltered content is used where it stands, without a copy, unless
    // it must be decrypted.
    if (dict_get(dict, "Filter").kind == value_kind::none && !d.security)
        return data;
    sink.mark();
    if (!decode_content(d, *rec, how, sink))
        sink.back_to_mark();
    return {};
}

// Out holding no content, its storage kept for the next.
void empty_content(form_content &out)
{
    out.data = {};
    out.filters.clear();
    out.from_input = false;
    out.decoded.truncate(0);
    out.plain.clear();
    out.again_length = 0;
    out.again_budget = 0;
    out.left_out.clear();
}

// Out made the page's content as the file stores it; false when the
// content cannot be kept so.
bool stored_form(const doc &d, const objrec &page, form_content &out)
{
    empty_content(out);
    if (!stored_content(d, page, out.data, out.filters, out.plain)) {
        out.data = {};
        return false;
    }
    // Stored content that needs no decryption is written from the input.
    out.from_input = out.plain.empty();
    return true;
}

// The form object's start, up to "stream" and its line end.
void write_form_head(file_image &image, int64_t form_num, const pageinfo &page,
                     const carry_map &map, uint64_t length, const std::string &filters)
{
    const std::string &resources = page_resources(map, page);
    const double *box = page.box;
    std::string line = "<< /Type /XObject /Subtype /Form /BBox ";
    append_rect(line, {box[0], box[1], box[2], box[3]});
    if (page.rotate == 90 || page.rotate == 180 || page.rotate == 270) {
        line += " /Matrix [";
        append_matrix(line, page_form_matrix(page));
        line += ']';
    }
    line += " /Length " + fmt_num(static_cast<double>(length)) + filters;
    if (!resources.empty())
        line += " /Resources " + resources;
    line += " >> stream\n";
    image.put({std::to_string(form_num), " 0 obj\n", line});
}

} // namespace

void make_form_content(const doc &d, const objrec &page, const form_settings &settings,
                       decode_budget &budget, form_content &out)
{
    if (settings.keep_stored && stored_form(d, page, out))
        return;
    empty_content(out);
    if (settings.keep_stored && compressed_array(d, page, out.decoded, budget)) {
        out.data = out.decoded.view();
        out.filters = out.data.empty() ? "" : " /Filter /FlateDecode";
        return;
    }
    // Content written decoded is held up to a limit; kept compressed it is
    // held whole, as it is compressed whole.
    content_decoding how{budget, {}, false};
    const uint64_t spent = budget.used;
    held_content held(out.decoded, settings.keep_stored ? UINT64_MAX : max_held_content);
    out.data = page_content(d, page, how, held);
    if (held.length > 0)
        out.data = out.decoded.view();
    if (held.over) {
        // Decoded again when it is written, as much as the first time,
        // into the image.
        out.data = {};
        out.decoded.truncate(0);
        out.again_length = held.length;
        out.again_budget = budget.used - spent;
        out.left_out = std::move(how.left_out);
        return;
    }
    if (settings.keep_stored && !out.data.empty()) {
        out.plain.resize(zlib_bound(out.data.size()));
        out.data = bytes(out.plain.data(), zlib_compress(out.data, out.plain));
        out.filters = " /Filter /FlateDecode";
    }
}

bool write_page_form(const doc &d, const pageinfo &page, int64_t form_num, file_image &image,
                     std::vector<int64_t> &offsets, const carry_map &map,
                     const form_content &content)
{
    const objrec *rec = doc_find(d, page.num);
    if (!rec)
        return false;
    offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.size());
    if (content.again_length > 0) {
        write_form_head(image, form_num, page, map, content.again_length, "");
        decode_budget again_budget{content.again_budget};
        content_decoding again{again_budget, content.left_out, true};
        written_content out(image);
        page_content(d, *rec, again, out);
        image.put({"\nendstream", "\nendobj\n"});
        return true;
    }
    write_form_head(image, form_num, page, map, content.data.size(), content.filters);
    if (content.from_input)
        image.refer(content.data);
    else
        image.append(content.data);
    image.put({"\nendstream", "\nendobj\n"});
    return true;
}

void write_form_drawing(const pageinfo &page, int64_t form_num, int64_t shown, file_image &image,
                        std::vector<int64_t> &offsets)
{
    // The bounding box of the page's box as the page's form turns it.
    const double *b = page.box;
    rect turned = bounds(page_form_matrix(page), {b[0], b[1], b[2], b[3]});
    std::string draw = "/P Do\n";
    std::string bbox;
    append_rect(bbox, turned);
    offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.size());
    image.put({std::to_string(form_num), " 0 obj\n<< /Type /XObject /Subtype /Form /BBox ", bbox,
               " /Resources << /XObject << /P ", std::to_string(shown), " 0 R >> >> /Length ",
               std::to_string(draw.size()), " >> stream\n", draw, "endstream\nendobj\n"});
}

namespace
{

// Fewer page forms than this, or a smaller input, are made on the calling
// thread: starting threads would cost more than they gain.
constexpr size_t forms_for_threads = 16;
constexpr size_t input_for_threads = 64 * 1024;

} // namespace

// One form of the window: made on the calling thread ahead of its turn
// (content kept as stored, which decodes nothing), or on a thread, with
// the budget it spent of the share it was given. A form whose making
// failed or told a warning is made again on the calling thread in its
// turn, so that the failure or the warnings come where, and as, one thread
// gives them; so is one whose thread has not reached it in its turn, so
// that the caller never waits for a thread that is held up.
struct form_contents::made {
    form_content content;
    decode_budget budget;
    bool here = false;
    bool again = false;
    bool past_share = false;
    std::atomic<bool> done = false;
};

form_contents::form_contents(const doc &d, std::vector<const pageinfo *> pages,
                             form_settings settings, int threads)
    : d_(d), pages_(std::move(pages)), settings_(settings), threads_(threads_for(threads))
{
    if (threads_ <= 1 || pages_.size() < forms_for_threads || d.file.size() < input_for_threads) {
        threads_ = 1;
        return;
    }
    // Tasks of up to 4 forms each, two per thread in the window (at most
    // 64 forms for 8 threads): enough to keep the threads busy while the
    // forms before are written, few enough that memory does not grow with
    // the document (fresh memory for the threads costs page faults, which
    // hold up the writing thread's own).
    chunk_ = std::clamp<size_t>(pages_.size() / (size_t{8} * threads_), 1, 4);
    window_size_ = chunk_ * 2 * threads_;
    window_ = std::make_unique<made[]>(window_size_);
}

form_contents::~form_contents() = default;

form_contents::made &form_contents::place(size_t form)
{
    return window_[form % window_size_];
}

const form_content &form_contents::made_here(const pageinfo &page, form_content &out)
{
    const objrec *rec = doc_find(d_, page.num);
    if (rec)
        make_form_content(d_, *rec, settings_, d_.decoded, out);
    else
        out = {};
    return out;
}

bool form_contents::stored_here(const pageinfo &page, form_content &out)
{
    const objrec *rec = doc_find(d_, page.num);
    if (!settings_.keep_stored || !rec)
        return false;
    // Told warnings and failures wait for the form's turn: it is then made
    // again.
    warning_batch outer = swap_warnings({});
    bool stored = false;
    try {
        stored = stored_form(d_, *rec, out);
    } catch (...) {
    }
    return !swap_warnings(std::move(outer)).lines.empty() ? false : stored;
}

void form_contents::submit_ahead()
{
    // Each form given to a thread may spend its share of what the budget
    // has left, and of max_window_decoded: the window together never
    // decodes more than one thread may, nor holds much. A form that needs
    // more is made again in its turn, and the forms after it on the
    // calling thread: the document's pages are that large.
    uint64_t left = d_.decoded.limit > d_.decoded.used ? d_.decoded.limit - d_.decoded.used : 0;
    uint64_t share = std::min(left, max_window_decoded) / window_size_;
    size_t room = taken_ + window_size_;
    // Whole chunks only: a place freed at a time would make tasks of one
    // form.
    while (submitted_ < pages_.size() && std::min(submitted_ + chunk_, pages_.size()) <= room) {
        size_t first = pages_.size(), end = submitted_, work = 0;
        for (; submitted_ < pages_.size() && submitted_ < room && work < chunk_; submitted_++) {
            // The place is free once the task that had it has ended.
            while (!tasks_.empty() && tasks_.front().first + window_size_ <= submitted_) {
                pool_->wait(tasks_.front().done);
                tasks_.pop_front();
            }
            made &m = place(submitted_);
            m.done = false;
            m.here = stored_here(*pages_[submitted_], m.content);
            if (m.here)
                continue;
            first = std::min(first, submitted_);
            end = submitted_ + 1;
            work++;
        }
        if (work == 0)
            continue;
        if (!pool_)
            pool_ = std::make_unique<task_pool>(threads_ - 1);
        tasks_.push_back({first, end, pool_->submit([this, first, end, share] {
                              for (size_t f = first; f < end; f++) {
                                  made &m = place(f);
                                  if (m.here || f < taken_.load(std::memory_order_relaxed))
                                      continue;
                                  m.budget = {share, 0, false};
                                  m.again = false;
                                  m.past_share = false;
                                  try {
                                      const objrec *rec = doc_find(d_, pages_[f]->num);
                                      if (rec)
                                          make_form_content(d_, *rec, settings_, m.budget,
                                                            m.content);
                                  } catch (...) {
                                      m.again = true;
                                      m.past_share = m.budget.used >= m.budget.limit;
                                  }
                                  m.again = m.again || !swap_warnings({}).lines.empty();
                                  m.done.store(true, std::memory_order_release);
                              }
                          })});
    }
}

const form_content &form_contents::next(const pageinfo &page)
{
    if (threads_ <= 1)
        return made_here(page, here_);
    if (taken_ >= pages_.size() || pages_[taken_] != &page) {
        // Not the form the list foresaw: this one and those after it are
        // made here.
        pool_.reset();
        threads_ = 1;
        return made_here(page, here_);
    }
    // The forms before this one are written: their places take new ones.
    submit_ahead();
    size_t f = taken_;
    made &m = place(f);
    // A task not started yet is run here.
    while (!m.here && !m.done.load(std::memory_order_acquire) && pool_->run_one()) {
    }
    taken_.store(f + 1, std::memory_order_relaxed);
    if (m.here)
        return m.content;
    if (!m.done.load(std::memory_order_acquire))
        return made_here(page, here_);
    if (m.past_share) {
        pool_.reset();
        threads_ = 1;
        return made_here(page, here_);
    }
    uint64_t left = d_.decoded.limit > d_.decoded.used ? d_.decoded.limit - d_.decoded.used : 0;
    if (m.again || m.budget.used > left)
        return made_here(page, m.content);
    d_.decoded.used += m.budget.used;
    return m.content;
}
