// SPDX-License-Identifier: Apache-2.0
// zlib/DEFLATE decoder, whole or in pieces that pause and resume.
#pragma once

#include "bytes.h"

#include <memory>
#include <span>

enum class inflate_status {
    done,        // the final block ended
    no_room,     // the output is full and the stream goes on
    ended_early, // the input ends before the final block does
    bad_data,    // a bad header, or malformed data where decoding stopped
    need_input,  // the input offered is used up and more is to come
};

// What a decoding gave: its status and the bytes written to the output,
// which are valid output on every status.
struct inflate_result {
    inflate_status status = inflate_status::bad_data;
    uint64_t produced = 0;
};

// Decodes the zlib stream src into dst (at most max_inflate_capacity bytes
// of it are used). Bytes of dst past the output may have been written to.
inflate_result inflate(bytes src, std::span<unsigned char> dst);

// A zlib stream decoded in pieces: the state kept between them (the block
// being decoded with its tables, the bits read ahead, a copy that did not
// fit). Each stream has its own; none is shared.
struct inflate_state_between;
struct inflate_stream {
    inflate_stream();
    ~inflate_stream();
    inflate_stream(inflate_stream &&) noexcept;
    inflate_stream &operator=(inflate_stream &&) noexcept;
    std::unique_ptr<inflate_state_between> state;
};

// One piece: what a call to inflate_some did.
struct inflate_piece {
    inflate_status status = inflate_status::bad_data;
    uint64_t consumed = 0; // input bytes used; the caller offers the rest again
    uint64_t produced = 0; // bytes written from out_pos on
};

// Decodes from in, the input not yet consumed, into out from out_pos on.
// out[0, out_pos) must hold the output so far: all of it, or at least its
// last 32 KiB, the window that back-references reach into. in_final says
// that no input follows in; until then decoding pauses (need_input) where
// a symbol or a block header could run past the input offered, so a caller
// offers the bytes left over again with more after them. A call that ends
// no_room resumes where it stopped once out has room.
inflate_piece inflate_some(inflate_stream &stream, bytes in, bool in_final,
                           std::span<unsigned char> out, uint64_t out_pos);
