// SPDX-License-Identifier: Apache-2.0
// A growable byte buffer: the reader's decoded data and the writer's
// output alike.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

// The error of a buffer that would grow past max_buffer_size.
[[noreturn]] void fail_buffer_limit();

// A growable byte buffer: the file image, decoded content, a decoded object
// stream. Growing past max_buffer_size is an error of kind limit ("failed
// to build output"); storage that cannot be had is std::bad_alloc.
class buffer
{
  public:
    unsigned char *data()
    {
        return data_.get();
    }
    const unsigned char *data() const
    {
        return data_.get();
    }
    uint64_t size() const
    {
        return size_;
    }
    bytes view() const
    {
        return {data_.get(), static_cast<size_t>(size_)};
    }
    // Room for n bytes after the ones in use, growing by doubling.
    void reserve_more(uint64_t n);
    // The room after the bytes in use, for a decoder to write into; commit
    // then takes n of them into use.
    std::span<unsigned char> spare()
    {
        return {data_.get() + size_, static_cast<size_t>(cap_ - size_)};
    }
    void commit(uint64_t n)
    {
        size_ += n;
    }
    void truncate(uint64_t n)
    {
        if (n < size_)
            size_ = n;
    }
    void append(bytes b);
    void append(std::string_view s)
    {
        append(as_bytes(s));
    }
    void put(std::initializer_list<std::string_view> parts);
    // Hands the bytes over in a block of malloc's, cut to their size (one
    // byte for none), that the taker frees; the buffer is left empty.
    unsigned char *release();

  private:
    struct freer {
        void operator()(unsigned char *p) const
        {
            free(p);
        }
    };
    std::unique_ptr<unsigned char, freer> data_;
    uint64_t size_ = 0;
    uint64_t cap_ = 0;
};
