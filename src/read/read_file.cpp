// Reading the input file whole.
#include "read_file.h"

#include "error.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>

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
