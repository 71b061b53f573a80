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
#include <utility>

namespace
{

// Appends the decoded data of stream object rec to content; false when
// there is nothing to add (no stream, no data, or data that cannot be
// decoded at all), and the caller drops whatever was appended.
bool append_decoded(const doc &d, const objrec &rec, buffer &content, decode_budget &budget)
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
    decode_status status = decode_chain(steps, data, content, budget);
    if (status == decode_status::over_budget)
        fail_decoded_budget(budget);
    if (status == decode_status::unsupported || status == decode_status::too_large) {
        warn("content stream %ld left out: %s", static_cast<long>(rec.num),
             status == decode_status::unsupported ? "its filters are not supported"
                                                  : "it decodes to more than its limit");
        return false;
    }
    return true;
}

// Appends the content streams the array lists to content, decoded; or,
// given pieces, each stream decoded on its own and compressed onto content
// as a piece of one zlib stream, so that the joined content is never held
// whole.
void append_array(const doc &d, const value &array, buffer &content, decode_budget &budget,
                  zlib_pieces *pieces = nullptr)
{
    bool any = false;
    buffer piece;
    array_each(array, [&](const value &item) {
        int64_t num = object_number(item);
        const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
        if (!rec)
            return true;
        buffer &decoded = pieces ? piece : content;
        if (pieces)
            piece.truncate(0);
        // Streams of one page divide only between tokens: a line feed keeps
        // the last token of one from running into the next.
        uint64_t before = decoded.size();
        if (any)
            decoded.append(std::string_view("\n"));
        if (append_decoded(d, *rec, decoded, budget))
            any = true;
        else
            decoded.truncate(before);
        if (pieces && piece.size() > 0) {
            content.reserve_more(zlib_piece_bound(piece.size()));
            content.commit(zlib_piece(piece.view(), content.spare(), *pieces));
        }
        return true;
    });
}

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

// The page's content joined from an array of streams, compressed piece by
// piece into content (empty when nothing decodes); false when the content
// is not an array.
bool compressed_array(const doc &d, const objrec &page, buffer &content, decode_budget &budget)
{
    value array = content_array(d, page);
    if (array.kind != value_kind::array)
        return false;
    zlib_pieces pieces;
    content.reserve_more(2);
    content.commit(zlib_start(content.spare()));
    append_array(d, array, content, budget, &pieces);
    if (content.size() == 2) {
        content.truncate(0);
        return true;
    }
    content.reserve_more(6);
    content.commit(zlib_finish(content.spare(), pieces));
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

// Out holding no content, its storage kept for the next.
void empty_content(form_content &out)
{
    out.data = {};
    out.filters.clear();
    out.from_input = false;
    out.decoded.truncate(0);
    out.plain.clear();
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

} // namespace

bytes page_content(const doc &d, const objrec &page, buffer &content, decode_budget &budget)
{
    value v = dict_get(object_value(d, page), "Contents");
    if (v.kind == value_kind::array) {
        append_array(d, v, content, budget);
        return content.view();
    }
    if (v.kind == value_kind::dict) {
        // A stream written inside the page's dictionary.
        bytes data = in_place_stream(d, v);
        content.append(data);
        return content.view();
    }
    int64_t num = object_number(v);
    const objrec *rec = num > 0 ? doc_find(d, num) : nullptr;
    if (!rec)
        return {};
    if (!rec->has_stream) {
        // An object holding the array of content streams.
        value array = object_value(d, *rec);
        if (array.kind == value_kind::array)
            append_array(d, array, content, budget);
        return content.view();
    }
    value dict;
    bytes data;
    if (!stream_of(d, *rec, dict, data) || data.empty())
        return {};
    // Unfiltered content is used where it stands, without a copy, unless
    // it must be decrypted.
    if (dict_get(dict, "Filter").kind == value_kind::none && !d.security)
        return data;
    return append_decoded(d, *rec, content, budget) ? content.view() : bytes{};
}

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
    out.data = page_content(d, page, out.decoded, budget);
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
    if (!doc_find(d, page.num))
        return false;
    offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.size());
    bytes data = content.data;
    const std::string &filters = content.filters;
    const std::string &resources = page_resources(map, page);
    const double *box = page.box;
    std::string line = "<< /Type /XObject /Subtype /Form /BBox [" + fmt_num(box[0]) + " " +
                       fmt_num(box[1]) + " " + fmt_num(box[2]) + " " + fmt_num(box[3]) + "]";
    if (page.rotate == 90 || page.rotate == 180 || page.rotate == 270) {
        matrix m = page_form_matrix(page);
        line += " /Matrix [" + fmt_num(m.a) + " " + fmt_num(m.b) + " " + fmt_num(m.c) + " " +
                fmt_num(m.d) + " " + fmt_num(m.e) + " " + fmt_num(m.f) + "]";
    }
    line += " /Length " + fmt_num(static_cast<double>(data.size())) + filters;
    if (!resources.empty())
        line += " /Resources " + resources;
    line += " >> stream\n";
    image.put({std::to_string(form_num), " 0 obj\n", line});
    if (content.from_input)
        image.refer(data);
    else
        image.append(data);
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
    offsets[static_cast<size_t>(form_num)] = static_cast<int64_t>(image.size());
    image.put({std::to_string(form_num), " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [",
               fmt_num(turned.x0), " ", fmt_num(turned.y0), " ", fmt_num(turned.x1), " ",
               fmt_num(turned.y1), "] /Resources << /XObject << /P ", std::to_string(shown),
               " 0 R >> >> /Length ", std::to_string(draw.size()), " >> stream\n", draw,
               "endstream\nendobj\n"});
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
    // has left: the window together never decodes more than one thread
    // may. A form that needs more is made again in its turn.
    uint64_t left = d_.decoded.limit > d_.decoded.used ? d_.decoded.limit - d_.decoded.used : 0;
    uint64_t share = left / window_size_;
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
                                  try {
                                      const objrec *rec = doc_find(d_, pages_[f]->num);
                                      if (rec)
                                          make_form_content(d_, *rec, settings_, m.budget,
                                                            m.content);
                                  } catch (...) {
                                      m.again = true;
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
    uint64_t left = d_.decoded.limit > d_.decoded.used ? d_.decoded.limit - d_.decoded.used : 0;
    if (m.again || m.budget.used > left)
        return made_here(page, m.content);
    d_.decoded.used += m.budget.used;
    return m.content;
}
