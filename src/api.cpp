// The exported functions, the message buffer and the document model.
#include "brisel.h"
#include "brisel_internal.h"

#include <cstdarg>
#include <cstdio>
#include <new>

char g_err[1024];

void set_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(g_err, sizeof g_err, format, args);
    va_end(args);
}

namespace
{

// The creation sequence shared by the three exported functions. The doc is
// released by its destructor on every path; no exception leaves this frame.
int create(const char *in_path, const char *out_path, int n, int order, int page_size,
           int border_width)
{
    g_err[0] = 0;
    if (!in_path || !out_path) {
        set_error("NULL path argument");
        return 0;
    }
    try {
        doc d;
        if (doc_load(in_path, d) != 0) {
            doc_free(d);
            return 0;
        }
        int ok = nup_doc(d, out_path, n, order, page_size, border_width);
        doc_free(d);
        if (!ok)
            return 0;
    } catch (const std::bad_alloc &) {
        set_error("out of memory");
        return 0;
    } catch (...) {
        set_error("failed to build output");
        return 0;
    }
    g_err[0] = 0;
    return 1;
}

// Grows v to the next capacity (first, then doubling); false when it cannot.
template <class T> bool grow(std::vector<T> &v, size_t first)
{
    if (v.size() < v.capacity())
        return true;
    if (v.size() >= static_cast<size_t>(INT32_MAX))
        return false;
    try {
        v.reserve(v.capacity() == 0 ? first : v.capacity() * 2);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int brisel_init(void)
{
    g_err[0] = 0;
    return 1;
}

__attribute__((visibility("default"))) void brisel_cleanup(void)
{
    g_err[0] = 0;
}

__attribute__((visibility("default"))) const char *brisel_last_error(void)
{
    return g_err;
}

__attribute__((visibility("default"))) int brisel_create(const char *in_path, const char *out_path,
                                                         int n, int order)
{
    return create(in_path, out_path, n, order, -1, 0);
}

__attribute__((visibility("default"))) int
brisel_create_sized(const char *in_path, const char *out_path, int n, int order, int page_size)
{
    return create(in_path, out_path, n, order, page_size, 0);
}

__attribute__((visibility("default"))) int brisel_create_bordered(const char *in_path,
                                                                  const char *out_path, int n,
                                                                  int order, int border_width)
{
    return create(in_path, out_path, n, order, -1, border_width);
}

} // extern "C"

void objvec_push(objvec &v, const objrec &rec)
{
    if (grow(v, 128))
        v.push_back(rec);
}

void pagevec_push(pagevec &v, const pageinfo &page)
{
    if (grow(v, 64))
        v.push_back(page);
}

unsigned char *arena_alloc(arena &a, uint64_t size)
{
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!block || !grow(a.items, 4))
        return nullptr;
    a.items.push_back(std::move(block));
    return a.items.back().get();
}

void arena_release_last(arena &a)
{
    if (!a.items.empty())
        a.items.pop_back();
}

void doc_free(doc &d)
{
    d.data.reset();
    d.blocks.items.clear();
    d.blocks.items.shrink_to_fit();
    objvec().swap(d.objs);
    pagevec().swap(d.pages);
    d.slot_of.clear();
    d.len = 0;
    d.root = 0;
    d.encrypted = 0;
    d.max_objnum = 0;
}

const objrec *doc_find(const doc &d, int64_t num)
{
    if (d.slot_of.size() > 0) {
        if (num < 0 || num >= static_cast<int64_t>(d.slot_of.size()))
            return nullptr;
        int32_t slot = d.slot_of[static_cast<size_t>(num)] - 1;
        return slot < 0 ? nullptr : &d.objs[static_cast<size_t>(slot)];
    }
    for (const objrec &rec : d.objs)
        if (rec.num == num)
            return &rec;
    return nullptr;
}

bool dict_region(bytes file, const objrec &rec, region &out)
{
    if (rec.in_objstm) {
        out = {{rec.text, static_cast<size_t>(rec.text_len)}, 0, rec.text_len};
        return true;
    }
    if (rec.dict_pos < 0)
        return false;
    int64_t end = static_cast<int64_t>(file.size());
    if (rec.stream_kw_pos > 0)
        end = rec.stream_kw_pos;
    else if (rec.endobj_pos > 0)
        end = rec.endobj_pos;
    out = {file, rec.dict_pos, end};
    return true;
}
