// SPDX-License-Identifier: Apache-2.0
// Atomic replacement of the output file, written as it is made.
#include "write_file.h"

#include "error.h"
#include "read/read_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using descriptor = output_file::descriptor;

// A name this call gave a file in dir that must not outlive a failure:
// removed when the guard goes, unless kept.
struct made_name {
    int dir;
    std::string name; // empty: none
    made_name(int dir, std::string name) : dir(dir), name(std::move(name)) {}
    made_name(const made_name &) = delete;
    made_name &operator=(const made_name &) = delete;
    ~made_name()
    {
        if (!name.empty())
            unlinkat(dir, name.c_str(), 0);
    }
    void keep()
    {
        name.clear();
    }
};

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the kernel's protected-symlinks rule lets the caller follow the
// link at path, whose status is link: in a sticky directory that all may
// write, only a link of the caller's own or of the directory's owner is
// followed, so that nobody can plant one there for another user's call.
bool may_follow(const std::string &path, const struct stat &link)
{
    struct stat dir;
    std::string dir_path = dir_of(path);
    if (stat(dir_path.empty() ? "." : dir_path.c_str(), &dir) != 0)
        return false;
    bool shared_sticky = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared_sticky || link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// The file that writing to path replaces: path itself, or the end of the
// chain of symbolic links that starts there. False, errno set, for a loop
// or a link that cannot be read; an error for a link that may not be
// followed.
bool link_target(const char *path, std::string &target)
{
    target = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (!may_follow(target, st))
            fail(error_kind::write,
                 "cannot write %s: the symbolic link %s, in a sticky directory open to all, "
                 "belongs to another user",
                 path, target.c_str());
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            if (n >= 0)
                errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        target = link[0] == '/' ? link : dir_of(target) + link;
    }
    errno = ELOOP;
    return false;
}

// Gives the new file the owner and group of the file it replaces, where
// the caller may (root may; others may keep a group they belong to); where
// the system refuses, the file stays the caller's, with a warning.
void keep_owner(int fd, const struct stat &existing, const char *out_path)
{
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0)
        warn("%s belongs to the caller: the owner and group %u:%u of the file it replaces "
             "could not be kept (%s)",
             out_path, static_cast<unsigned>(existing.st_uid),
             static_cast<unsigned>(existing.st_gid), strerror(errno));
}

// Calls make with hidden names of a fixed length (".brisel-XXXXXXXX.tmp",
// so that a target whose name is as long as a name may be still has room
// beside it) until it succeeds, or fails other than for a name that is
// taken; the name it took, or empty.
template <class Make> std::string hidden_name(Make make)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (int attempt = 0; attempt < 100; attempt++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        char suffix[9];
        snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(seed >> 32));
        std::string hidden = std::string(".brisel-") + suffix + ".tmp";
        if (make(hidden))
            return hidden;
        if (errno != EEXIST)
            break;
    }
    return {};
}

// The mode that open() gives a new file asked for 0666: 0666 less the
// umask. The umask is read from /proc, since umask() reads it only by
// changing it for every thread of the process; 0600 when /proc cannot tell.
mode_t new_file_mode()
{
    descriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[1024];
    ssize_t n = status.fd < 0 ? -1 : read(status.fd, text, sizeof text - 1);
    if (n <= 0)
        return 0600;
    text[n] = '\0';
    const char *line = strstr(text, "\nUmask:");
    if (!line)
        return 0600;
    return 0666 & ~static_cast<mode_t>(strtoul(line + 7, nullptr, 8));
}

// Gives the new file its final mode. A file system that keeps no modes
// (or refuses to change them) leaves it private to its owner, which is
// safe: the output is written, with a warning that says so.
void set_mode(int fd, mode_t mode, const char *out_path)
{
    if (fchmod(fd, mode) != 0)
        warn("%s keeps the mode it was made with: its mode %03o could not be set (%s)", out_path,
             static_cast<unsigned>(mode), strerror(errno));
}

} // namespace

output_file::descriptor::~descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

bool output_file::descriptor::close()
{
    int open_fd = fd;
    fd = -1;
    return ::close(open_fd) == 0;
}

output_file::output_file(const char *out_path, const input_file *input)
    : input_(input), out_path_(out_path)
{
    std::string target;
    if (!link_target(out_path, target))
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    std::string dir_path = dir_of(target);
    name_ = target.substr(dir_path.size());
    // Every step below works in this one directory, even if its path is
    // changed meanwhile.
    dir_.fd = open(dir_path.empty() ? "." : dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_.fd < 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    exists_ = !name_.empty() && fstatat(dir_.fd, name_.c_str(), &existing_, 0) == 0;
    if (name_.empty() || (exists_ && S_ISDIR(existing_.st_mode)))
        fail_system(error_kind::write, EISDIR, "cannot write %s", out_path);
    // A pipe, a socket or a device is not opened: writing to a pipe that
    // nobody reads would wait for ever, and there is no file to replace.
    if (exists_ && !S_ISREG(existing_.st_mode))
        fail(error_kind::write, "cannot write %s: not a regular file", out_path);

    // Replacing a file takes the right to write it, as writing into it
    // would: the right to write the directory alone is not enough. The
    // check is made by name, as the rename is: whoever could exchange the
    // file between the two may write the directory and could replace the
    // file himself.
    if (exists_ && faccessat(dir_.fd, name_.c_str(), W_OK, AT_EACCESS) != 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    if (!open_unnamed())
        open_named();
}

output_file::~output_file()
{
    // Not committed: the unnamed file goes with its descriptor, a named one
    // is removed.
    if (!hidden_.empty())
        unlinkat(dir_.fd, hidden_.c_str(), 0);
}

// A file without a name until it is complete, so that nobody else can open
// it and a call that is stopped leaves nothing behind. False, with nothing
// made, where the file system makes no unnamed files or /proc, through
// which one is given a name, is missing.
bool output_file::open_unnamed()
{
    // A new file may have from the start the mode open() gives any new file
    // (0666 less the umask, or what the directory's default ACL says), as
    // no other process can reach it; a replacement starts private and takes
    // the old file's mode before it is given a name.
    descriptor file(openat(dir_.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, exists_ ? 0600 : 0666));
    if (file.fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false;
        fail_system(error_kind::write, errno, "cannot write %s", out_path_.c_str());
    }
    std::string self_path = "/proc/self/fd/" + std::to_string(file.fd);
    if (access(self_path.c_str(), F_OK) != 0)
        return false;
    std::swap(file_.fd, file.fd);
    self_path_ = std::move(self_path);
    return true;
}

// A file under a hidden name beside the target, open to its owner alone
// until it takes its final mode just before it is renamed over the target.
void output_file::open_named()
{
    hidden_ = hidden_name([&](const std::string &hidden) {
        file_.fd = openat(dir_.fd, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return file_.fd >= 0;
    });
    if (file_.fd < 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path_.c_str());
}

void output_file::write(std::span<const output_piece> pieces)
{
    // Runs of text by gather writes; bytes of the input one piece at a time.
    size_t first = 0;
    while (first < pieces.size()) {
        if (pieces[first].from_input) {
            write_input(pieces[first++].data);
            continue;
        }
        size_t end = first;
        while (end < pieces.size() && !pieces[end].from_input)
            end++;
        write_text(pieces.subspan(first, end - first));
        first = end;
    }
    start_write_back();
}

// Writes all of the texts in order, as many at a time as one gather write
// takes.
void output_file::write_text(std::span<const output_piece> texts)
{
    std::vector<iovec> vec;
    for (const output_piece &text : texts)
        if (!text.data.empty())
            vec.push_back({const_cast<unsigned char *>(text.data.data()), text.data.size()});
    size_t first = 0;
    while (first < vec.size()) {
        int count = static_cast<int>(std::min<size_t>(vec.size() - first, IOV_MAX));
        ssize_t n = writev(file_.fd, vec.data() + first, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            short_write(n < 0 ? errno : 0);
        written_ += static_cast<uint64_t>(n);
        // Past the pieces written whole, into the one written in part.
        auto done = static_cast<size_t>(n);
        while (first < vec.size() && done >= vec[first].iov_len)
            done -= vec[first++].iov_len;
        if (done > 0) {
            vec[first].iov_base = static_cast<char *>(vec[first].iov_base) + done;
            vec[first].iov_len -= done;
        }
    }
}

// Writes bytes of the input that the output carries unchanged: from the
// input file where it copies them, which need not be in memory.
void output_file::write_input(bytes data)
{
    int reason = 0;
    if (input_ && input_->copies(data)) {
        if (!input_->copy_to(file_.fd, data, reason))
            short_write(reason);
        written_ += data.size();
        return;
    }
    output_piece whole[] = {{data}};
    write_text(whole);
}

// Asks the system to start writing the pages written whole to disk now,
// so that commit's fsync finds little left. Only a hint: a system or file
// system without it (EINVAL, ENOSYS) or short of memory for it goes on
// without; an error of the disk itself ends the call, as fsync would.
void output_file::start_write_back()
{
    constexpr uint64_t page = 4096;
    uint64_t whole_pages = written_ / page * page;
    if (whole_pages <= on_its_way_)
        return;
    if (sync_file_range(file_.fd, static_cast<off_t>(on_its_way_),
                        static_cast<off_t>(whole_pages - on_its_way_),
                        SYNC_FILE_RANGE_WRITE) != 0 &&
        (errno == EIO || errno == ENOSPC || errno == EDQUOT))
        fail_worded(error_kind::write, errno, "close error on " + out_path_,
                    "cannot put %s on disk", out_path_.c_str());
    on_its_way_ = whole_pages;
}

// The system wrote less than it was given (reason: its errno value, 0 when
// it said nothing): the file is closed and the call fails.
void output_file::short_write(int reason)
{
    if (!file_.close())
        fail_system(error_kind::write, errno, "close error on %s", out_path_.c_str());
    fail_system(error_kind::write, reason, "short write to %s", out_path_.c_str());
}

void output_file::commit()
{
    const char *out_path = out_path_.c_str();
    if (exists_)
        keep_owner(file_.fd, existing_, out_path);
    // Set-user-id, set-group-id and sticky bits are not carried over; a new
    // unnamed file has its mode from the start. Both before the sync, so
    // that it covers them.
    if (exists_)
        set_mode(file_.fd, existing_.st_mode & 0777, out_path);
    else if (self_path_.empty())
        set_mode(file_.fd, new_file_mode(), out_path);
    if (fsync(file_.fd) != 0)
        fail_worded(error_kind::write, errno, "close error on " + out_path_,
                    "cannot put %s on disk", out_path);
    made_name linked{dir_.fd, {}};
    if (!self_path_.empty()) {
        auto link_as = [&](const std::string &link_name) {
            return linkat(AT_FDCWD, self_path_.c_str(), dir_.fd, link_name.c_str(),
                          AT_SYMLINK_FOLLOW) == 0;
        };
        // A new file takes its name at once. linkat replaces no name, so an
        // existing file is replaced by renaming the new one over it from a
        // hidden name, which a call stopped in between leaves behind.
        if (!exists_ && link_as(name_)) {
            linked.name = name_;
        } else {
            linked.name = hidden_name(link_as);
            if (linked.name.empty())
                fail_system(error_kind::write, errno, "cannot write %s", out_path);
        }
    }
    if (!file_.close())
        fail_system(error_kind::write, errno, "close error on %s", out_path);
    const std::string &temp = self_path_.empty() ? hidden_ : linked.name;
    if (temp != name_ && renameat(dir_.fd, temp.c_str(), dir_.fd, name_.c_str()) != 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    linked.keep();
    hidden_.clear();

    // Make the new name durable; a directory that cannot be synced still
    // holds the complete file.
    descriptor dir_data(openat(dir_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_data.fd >= 0)
        (void)fsync(dir_data.fd);
}

void write_output(const char *out_path, bytes image)
{
    output_file file(out_path);
    output_piece whole[] = {{image}};
    file.write(whole);
    file.commit();
}
