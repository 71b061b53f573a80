// SPDX-License-Identifier: Apache-2.0
// Atomic replacement of the output file.
#pragma once

#include "bytes.h"

#include <span>
#include <string>
#include <sys/stat.h>

// One stretch of the output: text the writer made, or bytes of the input
// carried unchanged.
struct output_piece {
    bytes data;
    bool from_input = false;
};

// The new file that replaces out_path (or the file its symbolic links lead
// to, each link followed only where the kernel's protected-symlinks rule
// would) once it is complete. It is made in the target's directory when
// the object is made, after every check on the target: a file the caller
// may not write is refused, and so is anything there but a regular file.
// It has no name while it is written where the file system allows, else a
// hidden one that only its owner may open; commit syncs it, gives it the
// old file's permission bits (without set-user-id, set-group-id and sticky
// bits) and, where the caller may, its owner and group, or, for a new
// target, the mode of any new file, and only then the target's name. Until
// then a failure, or the object going, leaves the target as it was and
// nothing beside it. Errors with the message on failure.
class output_file
{
  public:
    // An open file descriptor, closed when it goes.
    struct descriptor {
        int fd = -1;
        descriptor() = default;
        explicit descriptor(int fd) : fd(fd) {}
        descriptor(const descriptor &) = delete;
        descriptor &operator=(const descriptor &) = delete;
        ~descriptor();
        // Closes it now; false when the system reports an error.
        bool close();
    };

    explicit output_file(const char *out_path);
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();

    // Writes the pieces next, in order, and starts putting them on disk.
    void write(std::span<const output_piece> pieces);
    // Puts the file on disk and gives it the target's name.
    void commit();

  private:
    void write_text(std::span<const output_piece> texts);
    void write_input(bytes data);
    void start_write_back();
    [[noreturn]] void short_write(int reason);

    bool open_unnamed();
    void open_named();

    std::string out_path_; // as the caller gave it, for messages
    std::string name_;     // the target's name in dir_
    descriptor dir_;
    descriptor file_;
    bool exists_ = false;
    struct stat existing_ = {};
    std::string self_path_; // the unnamed file's path under /proc, or empty
    std::string hidden_;    // the named file's hidden name, or empty
    uint64_t written_ = 0;
    uint64_t on_its_way_ = 0; // bytes handed to the disk by write-back
};

// Replaces out_path with image, as output_file does it.
void write_output(const char *out_path, bytes image);
