// Records and functions shared by the library's sources (not exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A byte range of the input file or of an object's text. Texts are not
// terminated and may hold NUL bytes.
using bytes = std::span<const unsigned char>;

inline bytes as_bytes(std::string_view s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// ---------------------------------------------------------------------------
// Hard limits

constexpr int64_t max_object_number = 0x7FFFFF;   // 8,388,607
constexpr int max_trailer_headers = 32;           // cross-reference stream headers walked
constexpr int max_page_tree_depth = 1000;         // nested /Pages nodes
constexpr int64_t max_objstm_stored = 0x10000000; // stored bytes of one object stream
constexpr int64_t max_objstm_members = 100000;    // /N of one object stream
constexpr int64_t max_member_size = 0x100000;     // bytes of one object-stream member
constexpr uint64_t max_inflate_capacity = 1u << 30;
// DEFLATE emits at least two bits for a copy of at most 258 bytes, so a zlib
// stream of n bytes inflates to at most 1032 n bytes: no output block needs
// to be larger than that when the decoder keeps asking for more room.
constexpr uint64_t max_deflate_ratio = 1032;
// Largest output buffer, the file image included: a page listed many times
// with a large content would otherwise ask for memory without end.
constexpr uint64_t max_buffer_size = uint64_t{1} << 31;

// ---------------------------------------------------------------------------
// Error reporting

extern char g_err[1024];
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Document model

// One entry of the object index: a file object (positions into doc.data) or
// a member of an object stream (text inside a block of doc.blocks).
struct objrec {
    int64_t num = 0;
    int64_t hdr_pos = -1;
    int64_t dict_pos = -1;
    int64_t stream_kw_pos = -1;
    int64_t data_pos = -1;
    int64_t data_end = -1;
    int64_t endobj_pos = -1;
    int32_t has_stream = 0;
    int32_t in_objstm = 0;
    const unsigned char *text = nullptr;
    int64_t text_len = 0;
};

// One page of the input in reading order.
struct pageinfo {
    int64_t num = 0;
    int64_t rotate = 0; // inherited from the /Pages ancestors, 0..359
    double box[4] = {0, 0, 595, 842};
    // Object whose dictionary holds the page's /Resources (the page itself or
    // the nearest /Pages ancestor that has them); -1 when there are none.
    int64_t res_num = -1;
};

// A table of zero-filled entries from calloc: the system backs a large one
// with memory only where entries are written, so that tables indexed by
// object number stay small for a file that uses a few large numbers.
template <class T> class zero_table
{
  public:
    // False (and an empty table) when the memory cannot be had.
    bool assign(size_t n)
    {
        items.reset(static_cast<T *>(calloc(n ? n : 1, sizeof(T))));
        count = items ? n : 0;
        return items != nullptr;
    }
    void clear()
    {
        items.reset();
        count = 0;
    }
    size_t size() const
    {
        return count;
    }
    T &operator[](size_t i)
    {
        return items.get()[i];
    }
    const T &operator[](size_t i) const
    {
        return items.get()[i];
    }
    std::span<T> all()
    {
        return {items.get(), count};
    }

  private:
    struct freer {
        void operator()(T *p) const
        {
            free(p);
        }
    };
    std::unique_ptr<T, freer> items;
    size_t count = 0;
};

using objvec = std::vector<objrec>;
using pagevec = std::vector<pageinfo>;

// Heap blocks owned by a doc: the decoded object streams.
struct arena {
    std::vector<std::unique_ptr<unsigned char[]>> items;
};

struct doc {
    std::unique_ptr<unsigned char[]> data;
    int64_t len = 0;
    int64_t root = 0;
    int32_t encrypted = 0;
    objvec objs;
    arena blocks;
    pagevec pages;
    int64_t max_objnum = 0;
    // First slot of objs plus one for each object number 0..max_objnum (0:
    // none), built with the final index so that lookups take constant time.
    zero_table<int32_t> slot_of;
};

inline bytes doc_bytes(const doc &d)
{
    return {d.data.get(), static_cast<size_t>(d.len)};
}

// Growable arrays: first capacity 128 (objvec), 64 (pagevec), 4 (arena),
// then doubling. A push that cannot grow drops the record silently.
void objvec_push(objvec &v, const objrec &rec);
void pagevec_push(pagevec &v, const pageinfo &page);
unsigned char *arena_alloc(arena &a, uint64_t size);
void arena_release_last(arena &a);
void doc_free(doc &d);

// The first index entry with number num, or null.
const objrec *doc_find(const doc &d, int64_t num);

// Where an entry's keys are searched: text[start, end).
struct region {
    bytes text;
    int64_t start = 0;
    int64_t end = 0;
};
// The dictionary region of an entry; false when a file object has none.
bool dict_region(bytes file, const objrec &rec, region &out);

// ---------------------------------------------------------------------------
// Scanners: pure forward scans over raw bytes; -1 means not found.

bool is_pdf_ws(unsigned char c);
bool is_alnum(unsigned char c);
bool is_digit(unsigned char c);
bool is_letter(unsigned char c);
// The bytes that end a name or keyword token: ( ) < > [ ] { } / %
bool is_delimiter(unsigned char c);

inline int64_t size_of(bytes t)
{
    return static_cast<int64_t>(t.size());
}

// First position of byte c in t[from, end), or -1.
int64_t next_byte(bytes t, int64_t from, int64_t end, unsigned char c);
int64_t skip_ws(bytes t, int64_t pos);
bool kw_at(bytes t, int64_t pos, std::string_view kw);
int64_t find_kw(bytes t, int64_t start, std::string_view kw);
int64_t find_name(bytes t, int64_t start, int64_t end, std::string_view name);
int64_t find_name_top(bytes t, int64_t start, int64_t end, std::string_view name);
// A key of the dictionary that opens at or after start: outside nested
// dictionaries, arrays, strings and comments.
int64_t find_key(bytes t, int64_t start, int64_t end, std::string_view name);
// The same for several keys in one pass: at[i] is where names[i] stands, or
// -1 (at has one entry per name).
void find_keys(bytes t, int64_t start, int64_t end, std::span<const std::string_view> names,
               std::span<int64_t> at);
int64_t parse_int_at(bytes t, int64_t &pos);
int64_t read_int_adv(bytes t, int64_t &pos);

// Copy of the << ... >> dictionary at pos; empty when there is none.
std::string dict_text_at(bytes t, int64_t pos);
int64_t dict_stream_kw(bytes t, int64_t pos);
void parse_length(bytes t, int64_t start, int64_t end, int64_t &direct_len, int64_t &ref_num);

// ---------------------------------------------------------------------------
// Loading and page tree

int doc_load(const char *path, doc &d);

// 1 for /Type /Page, 2 for /Type /Pages, 0 otherwise.
int obj_type(bytes file, const objrec &rec);
// The object's own /Rotate when it is an integer >= 0, else -1.
int64_t obj_rotate_own(bytes file, const objrec &rec);

// What a /Pages node hands down to the nodes and pages below it.
struct page_inherit {
    int64_t rotate = 0;
    bool has_crop = false;
    double crop[4] = {};
    bool has_media = false;
    double media[4] = {};
    int64_t res_num = -1;
};
// The page's box: crop box (own, else inherited), else media box (own, else
// inherited), else the default. A box may be written in place or as a
// reference to an array object of d. Also the holder of its resources: the
// page itself when it has its own, else the one handed down.
void fill_pageinfo(const doc &d, const objrec &rec, const page_inherit &up, pageinfo &pi);
// Walks the page tree from num into d.pages. visited has one byte per object
// number 0..d.max_objnum. Result: 1 for a page, the page count after a /Pages
// subtree (0: no kids), -1 for a broken tree, -2 for an inline dictionary in
// the /Kids of num itself.
int64_t resolve_pages(doc &d, int64_t num, std::span<unsigned char> visited);

// ---------------------------------------------------------------------------
// Output

// Growable, always zero-terminated byte buffer; first storage 1 MiB,
// doubling. A failed growth releases the storage (data becomes null).
struct buf {
    struct freer {
        void operator()(unsigned char *p) const;
    };
    std::unique_ptr<unsigned char, freer> data;
    uint64_t len = 0;
    uint64_t cap = 0;
};
void buf_reserve(buf &b, uint64_t n);
void buf_str(buf &b, const char *text);
void buf_append(buf &b, const void *bytes, uint64_t n);
// Appends the parts in order; false (and nothing more appended) as soon as
// the buffer loses its storage.
bool buf_put(buf &b, std::initializer_list<std::string_view> parts);

void fmt_f(char *out, size_t size, double x);
// fmt_f's text, whole however long.
std::string fmt_num(double x);

// Decodes a stream's data through the /Filter chain named in its dictionary
// (dict: the dictionary's bytes, from its "<<") and appends the result to
// out; no /Filter appends the data as it is. 1: decoded; 0: a filter that is
// not supported or data that cannot be decoded (out is left as it was); -1:
// out of memory (out may have lost its storage).
int decode_stream_data(bytes dict, bytes data, buf &out);

struct sheet_layout {
    int32_t n = 0;
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t order = 0;
    int32_t border_width = 0;
    double sheet_w = 0;
    double sheet_h = 0;
    int64_t sheet_count = 0;
};

struct cell_place {
    double scale = 0;
    double tx = 0;
    double ty = 0;
    double frame_x = 0;
    double frame_y = 0;
    double frame_w = 0;
    double frame_h = 0;
};

int layout_from_options(const doc &d, const char *out_path, int n, int order, int page_size,
                        int border_width, sheet_layout &layout);
int64_t effective_rotation(const doc &d, const pageinfo &page);
int place_cell(const sheet_layout &layout, int j, const pageinfo &page, int64_t rotation,
               cell_place &place);

int nup_doc(const doc &d, const char *out_path, int n, int order, int page_size, int border_width);
// An indirect reference in a text: [start, end) holds "num gen R".
struct ref_span {
    int64_t start = 0;
    int64_t end = 0;
    int64_t num = 0;
};
// The next reference at or after pos, outside strings, comments and names;
// pos moves past it. False when there is none.
bool next_ref(bytes t, int64_t &pos, ref_span &ref);

// The input objects copied into the output: all that the pages' resources
// and the catalog's /OCProperties reach, in the order first met, numbered
// from first_num on.
struct carry_map {
    std::vector<int64_t> old_num;
    std::unordered_map<int64_t, size_t> slot; // old number -> position in old_num
    int64_t first_num = 0;
    std::string oc_properties; // the catalog's /OCProperties value, or empty
};
// The output number of a carried input object, or -1.
int64_t carried_num(const carry_map &map, int64_t old_num);
void collect_refs(const doc &d, carry_map &map);
std::string rewrite_refs(bytes text, const carry_map &map);
// Copy of the page's resources dictionary (own or inherited), or empty.
std::string page_resources_dict(const doc &d, const pageinfo &page);
// The page's content in out: decoded into content, or where it stands in
// the file. 1, or -1 when memory ran out.
int page_content(const doc &d, const objrec &page, buf &content, bytes &out);
// The last page form written: a page shown in many cells is read once and
// its form copied, so that the cost does not grow with the cells times the
// size of the page's dictionary.
struct form_memo {
    int64_t num = -1; // the page's object number; -1: no form yet
    int64_t res_num = -1;
    int64_t rotate = 0;
    double box[4] = {};
    int64_t rotation = 0;  // its effective rotation
    uint64_t body_pos = 0; // the form's bytes after its header line, in the image
    uint64_t body_len = 0;
};
// rot: the page's effective rotation. content_buf: a buffer for decoded
// page content, reused from form to form so that its storage is obtained
// once.
int write_page_form(const doc &d, const pageinfo &page, int64_t rot, int64_t form_num, buf &image,
                    std::vector<int64_t> &offsets, const carry_map &map, buf &content_buf,
                    form_memo &memo);
int write_sheet(const doc &d, const sheet_layout &layout, int64_t s, buf &image,
                std::vector<int64_t> &offsets, const carry_map &map, buf &content_buf,
                form_memo &memo);
int write_carried_objects(const doc &d, const carry_map &map, buf &image,
                          std::vector<int64_t> &offsets);

// Replaces out_path (or the file its symbolic links lead to) with image, by
// way of a temporary file beside it; 0 with the message on failure.
int write_output(const char *out_path, bytes image);
