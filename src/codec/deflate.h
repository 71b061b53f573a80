// SPDX-License-Identifier: Apache-2.0
// zlib/DEFLATE encoder of whole inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Most bytes zlib_compress can write for n input bytes.
size_t zlib_bound(size_t n);
// How hard the encoder looks for matches: the default, near zlib's level 1
// in size, or the fastest, one candidate a position and every match taken as
// found: up to a tenth larger (on page content; 1 % on small objects) for a
// few percent less time.
enum class deflate_speed { normal, fastest };
// Writes the zlib stream of `in` into `out` (at least zlib_bound(in.size()) bytes) and returns
// the number of bytes written.
size_t zlib_compress(std::span<const unsigned char> in, std::span<unsigned char> out,
                     deflate_speed speed = deflate_speed::normal);

// A zlib stream written in pieces, so that only one piece need be held at a
// time: zlib_start, zlib_piece for each piece, then zlib_finish. Each piece
// is compressed on its own (its matches stay within it) and ends on a byte.
struct zlib_pieces {
    uint32_t check = 1; // the Adler-32 of the pieces so far
};
// Most bytes zlib_piece can write for a piece of n bytes.
size_t zlib_piece_bound(size_t n);
// Write the 2-byte header, the piece, and the 6-byte end into out (large
// enough); each returns the bytes written.
size_t zlib_start(std::span<unsigned char> out);
size_t zlib_piece(std::span<const unsigned char> in, std::span<unsigned char> out,
                  zlib_pieces &pieces);
size_t zlib_finish(std::span<unsigned char> out, const zlib_pieces &pieces);
