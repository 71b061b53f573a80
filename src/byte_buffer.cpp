// SPDX-License-Identifier: Apache-2.0
// A growable byte buffer.
#include "byte_buffer.h"

#include "error.h"
#include "hard_limits.h"

#include <cstring>
#include <new>

void fail_buffer_limit()
{
    fail_worded(error_kind::limit, 0, "failed to build output",
                "failed to build output: it would pass the limit of %llu bytes",
                static_cast<unsigned long long>(max_buffer_size));
}

void buffer::reserve_more(uint64_t n)
{
    if (n <= cap_ - size_)
        return;
    if (n > max_buffer_size - size_)
        fail_buffer_limit();
    uint64_t need = size_ + n;
    uint64_t cap = cap_ * 2 > need ? cap_ * 2 : need;
    if (cap > max_buffer_size)
        cap = max_buffer_size;
    void *grown = realloc(data_.get(), cap);
    if (!grown)
        throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<unsigned char *>(grown));
    cap_ = cap;
}

void buffer::append(bytes b)
{
    reserve_more(b.size());
    if (!b.empty())
        memcpy(data_.get() + size_, b.data(), b.size());
    size_ += b.size();
}

void buffer::put(std::initializer_list<std::string_view> parts)
{
    uint64_t total = 0;
    for (std::string_view part : parts)
        total += part.size();
    reserve_more(total);
    for (std::string_view part : parts)
        append(part);
}

unsigned char *buffer::release()
{
    if (!data_)
        reserve_more(1);
    void *cut = realloc(data_.get(), size_ > 0 ? size_ : 1);
    unsigned char *block = cut ? static_cast<unsigned char *>(cut) : data_.get();
    (void)data_.release();
    size_ = cap_ = 0;
    return block;
}
