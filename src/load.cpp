// Loading: the file read whole, then the index built by scanning.
#include "brisel_internal.h"

#include <cstdio>
#include <new>

namespace
{

// Reads the whole file into d.data; -1 with the message on failure.
int read_input(const char *path, doc &d)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        set_error("cannot open %s", path);
        return -1;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        set_error("empty input file: %s", path);
        return -1;
    }
    d.data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (!d.data ||
        fread(d.data.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        fclose(f);
        d.data.reset();
        set_error("read error on %s", path);
        return -1;
    }
    fclose(f);
    d.len = size;
    return 0;
}

} // namespace

int doc_load(const char *path, doc &d)
{
    doc_free(d);
    d.root = -1;
    if (!path) {
        set_error("NULL path argument");
        return -1;
    }
    if (read_input(path, d) != 0)
        return -1;
    if (d.objs.empty()) {
        set_error("no PDF objects found \xE2\x80\x94 not a PDF: %s", path);
        return -1;
    }
    return 0;
}
