// SPDX-License-Identifier: Apache-2.0
// zlib/DEFLATE decoder into a caller's block.
#pragma once

#include "bytes.h"

#include <span>

enum class inflate_status {
    done,        // the final block ended
    no_room,     // the output is full and the stream goes on
    ended_early, // the input ends before the final block does
    bad_data,    // a bad header, or malformed data where decoding stopped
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
