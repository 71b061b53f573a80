// SPDX-License-Identifier: Apache-2.0
// Reading the input file: on demand from a file, whole from a pipe.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The input as a call reads it: an image of the file's size in which the
// ranges loaded so far hold the file's bytes and the rest zeros. A regular
// file stays open for the call and is read where the reading needs it, so
// that stream data nobody decodes are never read into memory (they are
// copied from the file to the output). The image is anonymous memory, not
// a mapping of the file: a file that changes while it is read gives an
// error on the next read, never a signal. A pipe is read to its end and
// held whole.
class input_file
{
  public:
    input_file() = default;
    input_file(input_file &&other) noexcept;
    input_file &operator=(input_file &&other) noexcept;
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    ~input_file();

    bytes view() const
    {
        return {image_, size_};
    }
    size_t size() const
    {
        return size_;
    }
    // The open file, or -1 when the input is held whole in memory.
    int fd() const
    {
        return fd_;
    }
    // Makes [from, to) of the image (clamped to it) hold the file's bytes;
    // an error of kind read when the file no longer has them.
    void load(int64_t from, int64_t to) const;
    void load_all() const
    {
        load(0, static_cast<int64_t>(size_));
    }
    // Gives back the memory of the chunks that lie wholly inside [from, to):
    // they read as zeros, and are loaded again where something loads them.
    void unload(int64_t from, int64_t to) const;
    // Whether piece is a range of the image that can be copied from the
    // file itself.
    bool copies(bytes piece) const
    {
        return fd_ >= 0 && !piece.empty() && piece.data() >= image_ &&
               piece.data() + piece.size() <= image_ + size_;
    }
    // Writes piece (a range of the image, see copies) to out at its offset
    // from the file, by copy_file_range where the file systems allow, else
    // by positioned reads and writes. False when writing fails, with its
    // errno value in reason (0 when the system wrote nothing and said
    // nothing); an error of kind read when the file has changed.
    bool copy_to(int out, bytes piece, int &reason) const;

  private:
    friend input_file read_input(const char *path);
    void release();
    // Reads the file's bytes [from, to), every one of them, into into.
    void read_into(unsigned char *into, int64_t from, int64_t to) const;
    [[noreturn]] void changed() const;

    unsigned char *image_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false; // the image is an anonymous mapping, else new[]
    int fd_ = -1;
    std::string path_;
    // One bit per load_chunk bytes of the image: loaded. Threads of one call
    // may load at once: one loads a chunk while the others wait for it.
    mutable std::vector<uint64_t> loaded_;
    mutable std::mutex loading_;
};

// The granule of loading: ranges are read in whole chunks of this size (a
// page of memory), so that the data of a stream left unread cost little
// more than the objects around them.
constexpr int64_t load_chunk = int64_t{1} << 12;

// The input at path, open for reading on demand (a pipe or another file
// that cannot seek read whole); an error with the message when it cannot
// be opened, is empty or cannot be read.
input_file read_input(const char *path);
