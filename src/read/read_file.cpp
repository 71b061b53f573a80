// SPDX-License-Identifier: Apache-2.0
// Reading the input file whole.
#include "read_file.h"

#include "error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>

namespace
{

// The bytes of a file that cannot seek (a pipe, a terminal, a socket):
// read until it ends, the block doubling as it fills.
input_file read_to_end(FILE *f, const char *path)
{
    input_file in;
    size_t capacity = 0;
    for (;;) {
        if (in.size == capacity) {
            size_t more = capacity ? capacity * 2 : 1u << 16;
            std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[more]);
            if (!grown)
                fail_system(error_kind::memory, ENOMEM, "read error on %s", path);
            std::copy(in.data.get(), in.data.get() + in.size, grown.get());
            in.data = std::move(grown);
            capacity = more;
        }
        size_t got = fread(in.data.get() + in.size, 1, capacity - in.size, f);
        in.size += got;
        if (got == 0)
            break;
    }
    if (ferror(f))
        fail_system(error_kind::read, errno, "read error on %s", path);
    if (in.size == 0)
        fail_system(error_kind::not_pdf, 0, "empty input file: %s", path);
    return in;
}

} // namespace

input_file read_input(const char *path)
{
    struct closer {
        void operator()(FILE *f) const
        {
            fclose(f);
        }
    };
    std::unique_ptr<FILE, closer> f(fopen(path, "rb"));
    if (!f)
        fail_system(error_kind::read, errno, "cannot open %s", path);
    // A directory opens, but neither its size nor its bytes can be had (how
    // that shows differs between file systems): the reason is that it is one.
    struct stat st;
    bool directory = fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode);
    auto reason = [&](int otherwise) { return directory ? EISDIR : otherwise; };
    if (!directory && fstat(fileno(f.get()), &st) == 0 && !S_ISREG(st.st_mode))
        return read_to_end(f.get(), path);
    long size = -1;
    errno = 0;
    if (fseek(f.get(), 0, SEEK_END) == 0)
        size = ftell(f.get());
    if (size <= 0 || fseek(f.get(), 0, SEEK_SET) != 0) {
        // A file of no bytes holds no PDF; one whose size cannot be had is
        // unreadable.
        int why = reason(errno);
        fail_system(why != 0 ? error_kind::read : error_kind::not_pdf, why, "empty input file: %s",
                    path);
    }
    input_file in;
    in.size = static_cast<size_t>(size);
    // Memory for the whole file that cannot be had is reported as a read
    // error on it.
    in.data.reset(new (std::nothrow) unsigned char[in.size]);
    if (!in.data)
        fail_system(directory ? error_kind::read : error_kind::memory, reason(ENOMEM),
                    "read error on %s", path);
    if (fread(in.data.get(), 1, in.size, f.get()) != in.size)
        fail_system(error_kind::read, reason(ferror(f.get()) ? errno : 0), "read error on %s",
                    path);
    return in;
}
