// SPDX-License-Identifier: Apache-2.0
// Reading the input file: on demand from a file, whole from a pipe.
#include "read_file.h"

#include "error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

// The bytes of a file that cannot seek (a pipe, a terminal, a socket):
// read until it ends, the block doubling as it fills.
std::unique_ptr<unsigned char[]> read_to_end(int fd, const char *path, size_t &size)
{
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;
    size = 0;
    for (;;) {
        if (size == capacity) {
            size_t more = capacity ? capacity * 2 : 1u << 16;
            std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[more]);
            if (!grown)
                fail_system(error_kind::memory, ENOMEM, "read error on %s", path);
            std::copy(data.get(), data.get() + size, grown.get());
            data = std::move(grown);
            capacity = more;
        }
        ssize_t got = read(fd, data.get() + size, capacity - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_system(error_kind::read, errno, "read error on %s", path);
        if (got == 0)
            break;
        size += static_cast<size_t>(got);
    }
    if (size == 0)
        fail_system(error_kind::not_pdf, 0, "empty input file: %s", path);
    return data;
}

// The descriptor of the file at path, closed on an error before it is kept.
struct opened {
    int fd;
    ~opened()
    {
        if (fd >= 0)
            close(fd);
    }
    int keep()
    {
        return std::exchange(fd, -1);
    }
};

} // namespace

input_file::input_file(input_file &&other) noexcept
{
    *this = std::move(other);
}

input_file &input_file::operator=(input_file &&other) noexcept
{
    if (this != &other) {
        release();
        image_ = std::exchange(other.image_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        loaded_ = std::move(other.loaded_);
    }
    return *this;
}

input_file::~input_file()
{
    release();
}

void input_file::release()
{
    if (mapped_)
        munmap(image_, size_);
    else
        delete[] image_;
    if (fd_ >= 0)
        close(fd_);
    image_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

void input_file::changed() const
{
    fail(error_kind::read, "read error on %s: the file changed while it was read", path_.c_str());
}

void input_file::read_into(unsigned char *into, int64_t from, int64_t to) const
{
    while (from < to) {
        ssize_t got = pread(fd_, into, static_cast<size_t>(to - from), from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_system(error_kind::read, errno, "read error on %s", path_.c_str());
        if (got == 0)
            changed();
        from += got;
        into += got;
    }
}

void input_file::load(int64_t from, int64_t to) const
{
    int64_t size = static_cast<int64_t>(size_);
    from = std::max<int64_t>(from, 0);
    to = std::min(to, size);
    if (fd_ < 0 || from >= to)
        return;
    std::lock_guard<std::mutex> hold(loading_);
    auto is_loaded = [&](int64_t chunk) {
        return loaded_[static_cast<size_t>(chunk / 64)] >> (chunk % 64) & 1;
    };
    int64_t last = (to - 1) / load_chunk;
    for (int64_t chunk = from / load_chunk; chunk <= last; chunk++) {
        if (is_loaded(chunk))
            continue;
        // The run of chunks missing here, read in one.
        int64_t end = chunk;
        while (end <= last && !is_loaded(end))
            end++;
        read_into(image_ + chunk * load_chunk, chunk * load_chunk,
                  std::min(end * load_chunk, size));
        for (; chunk < end; chunk++)
            loaded_[static_cast<size_t>(chunk / 64)] |= uint64_t{1} << (chunk % 64);
    }
}

void input_file::unload(int64_t from, int64_t to) const
{
    // The system gives back whole pages, which may be larger than a chunk:
    // only the pages that lie within the range go.
    const int64_t page = std::max<int64_t>(load_chunk, sysconf(_SC_PAGESIZE));
    int64_t first = (std::max<int64_t>(from, 0) + page - 1) / page * page / load_chunk;
    int64_t end = std::min(to, static_cast<int64_t>(size_)) / page * page / load_chunk;
    if (fd_ < 0 || first >= end)
        return;
    std::lock_guard<std::mutex> hold(loading_);
    // Where the system cannot give pages back, the chunks stay loaded.
    if (madvise(image_ + first * load_chunk, static_cast<size_t>((end - first) * load_chunk),
                MADV_DONTNEED) != 0)
        return;
    for (int64_t chunk = first; chunk < end; chunk++)
        loaded_[static_cast<size_t>(chunk / 64)] &= ~(uint64_t{1} << (chunk % 64));
}

bool input_file::copy_to(int out, bytes piece, int &reason) const
{
    auto at = static_cast<off_t>(piece.data() - image_);
    size_t left = piece.size();
#if defined(__linux__)
    // copy_file_range first: the kernel moves the bytes, or shares them
    // where the file system can. Any refusal, whatever its errno value,
    // sends the rest to reads and writes, which tell a failing input from a
    // failing output. (The browser's system has no such call.)
    while (left > 0) {
        ssize_t n = copy_file_range(fd_, &at, out, nullptr, left, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        left -= static_cast<size_t>(n);
    }
#endif
    if (left == 0)
        return true;
    constexpr size_t block_size = size_t{1} << 20;
    std::unique_ptr<unsigned char[]> block(new unsigned char[std::min(left, block_size)]);
    while (left > 0) {
        // The file ends before the data the index found in it: read_into
        // tells that the file changed.
        auto got = static_cast<ssize_t>(std::min(left, block_size));
        read_into(block.get(), at, at + got);
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(out, block.get() + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = n < 0 ? errno : 0;
                return false;
            }
            put += n;
        }
        at += got;
        left -= static_cast<size_t>(got);
    }
    return true;
}

input_file read_input(const char *path)
{
    opened file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        fail_system(error_kind::read, errno, "cannot open %s", path);
    input_file in;
    in.path_ = path;
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        fail_system(error_kind::read, errno, "read error on %s", path);
    // A directory opens, but holds no bytes to read.
    if (S_ISDIR(st.st_mode))
        fail_system(error_kind::read, EISDIR, "read error on %s", path);
    if (!S_ISREG(st.st_mode)) {
        in.image_ = read_to_end(file.fd, path, in.size_).release();
        return in;
    }
    if (st.st_size <= 0)
        fail_system(error_kind::not_pdf, 0, "empty input file: %s", path);
    // Anonymous memory of the file's size: the system gives it pages only
    // where bytes are loaded. It is reserved all the same (no
    // MAP_NORESERVE), so that a file larger than the memory the system can
    // give is refused here, as a read error on the file, rather than when
    // a scan reads it whole.
    auto size = static_cast<size_t>(st.st_size);
    void *image = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (image == MAP_FAILED)
        fail_system(error_kind::memory, ENOMEM, "read error on %s", path);
    in.image_ = static_cast<unsigned char *>(image);
    in.size_ = size;
    in.mapped_ = true;
    in.fd_ = file.keep();
    in.loaded_.assign((size / static_cast<size_t>(load_chunk) + 64) / 64, 0);
    return in;
}
