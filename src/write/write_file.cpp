// SPDX-License-Identifier: Apache-2.0
// Atomic replacement of the output file.
#include "write_file.h"

#include "error.h"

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

// An open file descriptor, closed when it goes.
struct descriptor {
    int fd;
    explicit descriptor(int fd) : fd(fd) {}
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes it now; false when the system reports an error.
    bool close()
    {
        int open_fd = fd;
        fd = -1;
        return ::close(open_fd) == 0;
    }
};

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

// Writes the pieces of vec to fd in order, as many at a time as one gather
// write takes; false when the system wrote less, with its errno value in
// reason (0 when it wrote nothing and said nothing).
bool write_vectors(int fd, std::vector<iovec> &vec, int &reason)
{
    size_t first = 0;
    while (first < vec.size()) {
        int count = static_cast<int>(std::min<size_t>(vec.size() - first, IOV_MAX));
        ssize_t n = writev(fd, vec.data() + first, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? errno : 0;
            return false;
        }
        // Past the pieces written whole, into the one written in part.
        auto done = static_cast<size_t>(n);
        while (first < vec.size() && done >= vec[first].iov_len)
            done -= vec[first++].iov_len;
        if (done > 0) {
            vec[first].iov_base = static_cast<char *>(vec[first].iov_base) + done;
            vec[first].iov_len -= done;
        }
    }
    return true;
}

// Writes all of the pieces to fd in order: those that lie in the input's
// image copied from the input file (input_file::copy_to), the others from
// memory by gather writes. False as write_vectors.
bool write_all(int fd, std::span<const bytes> pieces, const input_file *input, int &reason)
{
    std::vector<iovec> vec;
    auto flush = [&] {
        bool ok = write_vectors(fd, vec, reason);
        vec.clear();
        return ok;
    };
    for (bytes piece : pieces) {
        if (input && input->copies(piece)) {
            if (!flush() || !input->copy_to(fd, piece, reason))
                return false;
        } else if (!piece.empty()) {
            vec.push_back({const_cast<unsigned char *>(piece.data()), piece.size()});
        }
    }
    return flush();
}

// Gives the new file the owner and group of the file it replaces, where
// the caller may (root may; others may keep a group they belong to).
void keep_owner(int fd, const struct stat *existing)
{
    if (existing && (existing->st_uid != geteuid() || existing->st_gid != getegid()))
        (void)fchown(fd, existing->st_uid, existing->st_gid);
}

// Writes image into the new file and puts it on disk before the file takes
// the target's place.
void write_durably(descriptor &file, std::span<const bytes> image, const input_file *input,
                   const char *out_path)
{
    int reason = 0;
    if (!write_all(file.fd, image, input, reason)) {
        if (!file.close())
            fail_system(error_kind::write, errno, "close error on %s", out_path);
        fail_system(error_kind::write, reason, "short write to %s", out_path);
    }
    if (fsync(file.fd) != 0)
        fail_worded(error_kind::write, errno, std::string("close error on ") + out_path,
                    "cannot put %s on disk", out_path);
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

// Replaces name in dir with a file that has no name until it is complete,
// so that nobody else can open it and a call that is stopped leaves
// nothing behind. False, with nothing made, where the file system makes no
// unnamed files or /proc, through which one is given a name, is missing.
bool replace_through_unnamed(int dir, const std::string &name, std::span<const bytes> image,
                             const input_file *input, const struct stat *existing,
                             const char *out_path)
{
    // A new file may have from the start the mode open() gives any new file
    // (0666 less the umask, or what the directory's default ACL says), as
    // no other process can reach it; a replacement starts private and takes
    // the old file's mode before it is given a name.
    descriptor file(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, existing ? 0600 : 0666));
    if (file.fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false;
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    }
    std::string self_path = "/proc/self/fd/" + std::to_string(file.fd);
    if (access(self_path.c_str(), F_OK) != 0)
        return false;
    write_durably(file, image, input, out_path);
    keep_owner(file.fd, existing);
    // Set-user-id, set-group-id and sticky bits are not carried over.
    if (existing)
        set_mode(file.fd, existing->st_mode & 0777, out_path);
    auto link_as = [&](const std::string &link_name) {
        return linkat(AT_FDCWD, self_path.c_str(), dir, link_name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    made_name linked{dir, {}};
    // A new file takes its name at once. linkat replaces no name, so an
    // existing file is replaced by renaming the new one over it from a
    // hidden name, which a call stopped in between leaves behind.
    if (!existing && link_as(name)) {
        linked.name = name;
    } else {
        linked.name = hidden_name(link_as);
        if (linked.name.empty())
            fail_system(error_kind::write, errno, "cannot write %s", out_path);
    }
    if (!file.close())
        fail_system(error_kind::write, errno, "close error on %s", out_path);
    if (linked.name != name && renameat(dir, linked.name.c_str(), dir, name.c_str()) != 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    linked.keep();
    return true;
}

// Replaces name in dir with a new file written under a hidden name beside
// it, open to its owner alone until it takes its final mode just before it
// is renamed over name.
void replace_through_named(int dir, const std::string &name, std::span<const bytes> image,
                           const input_file *input, const struct stat *existing,
                           const char *out_path)
{
    int fd = -1;
    made_name temp{dir, hidden_name([&](const std::string &hidden) {
                       fd = openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                   0600);
                       return fd >= 0;
                   })};
    descriptor file(fd);
    if (file.fd < 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    write_durably(file, image, input, out_path);
    keep_owner(file.fd, existing);
    // Set-user-id, set-group-id and sticky bits are not carried over.
    set_mode(file.fd, existing ? existing->st_mode & 0777 : new_file_mode(), out_path);
    if (!file.close())
        fail_system(error_kind::write, errno, "close error on %s", out_path);
    if (renameat(dir, temp.name.c_str(), dir, name.c_str()) != 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    temp.keep();
}

} // namespace

void write_output(const char *out_path, bytes image)
{
    bytes whole[] = {image};
    write_output(out_path, whole);
}

void write_output(const char *out_path, std::span<const bytes> image, const input_file *input)
{
    std::string target;
    if (!link_target(out_path, target))
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    std::string dir_path = dir_of(target);
    std::string name = target.substr(dir_path.size());
    // Every step below works in this one directory, even if its path is
    // changed meanwhile.
    descriptor dir(
        open(dir_path.empty() ? "." : dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    struct stat existing;
    bool exists = !name.empty() && fstatat(dir.fd, name.c_str(), &existing, 0) == 0;
    if (name.empty() || (exists && S_ISDIR(existing.st_mode)))
        fail_system(error_kind::write, EISDIR, "cannot write %s", out_path);
    // A pipe, a socket or a device is not opened: writing to a pipe that
    // nobody reads would wait for ever, and there is no file to replace.
    if (exists && !S_ISREG(existing.st_mode))
        fail(error_kind::write, "cannot write %s: not a regular file", out_path);

    // Replacing a file takes the right to write it, as writing into it
    // would: the right to write the directory alone is not enough. The
    // check is made by name, as the rename is: whoever could exchange the
    // file between the two may write the directory and could replace the
    // file himself.
    if (exists && faccessat(dir.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
        fail_system(error_kind::write, errno, "cannot write %s", out_path);
    const struct stat *old = exists ? &existing : nullptr;
    if (!replace_through_unnamed(dir.fd, name, image, input, old, out_path))
        replace_through_named(dir.fd, name, image, input, old, out_path);

    // Make the new name durable; a directory that cannot be synced still
    // holds the complete file.
    descriptor dir_data(openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_data.fd >= 0)
        (void)fsync(dir_data.fd);
}
