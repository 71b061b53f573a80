// zlib/DEFLATE encoder of whole inputs, one setting.
#pragma once

#include <cstddef>
#include <span>

// Most bytes zlib_compress can write for n input bytes.
size_t zlib_bound(size_t n);
// Writes the zlib stream of `in` into `out` (at least zlib_bound(in.size()) bytes) and returns
// the number of bytes written.
size_t zlib_compress(std::span<const unsigned char> in, std::span<unsigned char> out);
