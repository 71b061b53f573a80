// SPDX-License-Identifier: Apache-2.0
// zlib streams for hostile inputs, shared by the tests and the memory
// benchmark: a whole text compressed, and decompression bombs made in a
// moment however large they decode.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

inline std::string zlib_of(const std::string &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()),
                  9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// The zlib stream of prefix and count copies of byte, count a multiple of a
// MiB, made in a moment: the prefix and each MiB are compressed on their own
// (a full flush ends each on a byte and forgets what came before), so every
// MiB gives the same bytes, which are repeated; an empty final block and the
// Adler-32 of the whole close it.
inline std::string zlib_of_repeated(char byte, uint64_t count, const std::string &prefix = "")
{
    constexpr size_t mib = size_t{1} << 20;
    const std::string chunk(mib, byte);
    z_stream z{};
    if (count % mib != 0 || count == 0 || deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("zlib_of_repeated: bad count or deflateInit failed");
    auto flushed = [&](const std::string &data) {
        std::string out(data.size() + 4096, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0)
            throw std::runtime_error("deflate failed");
        out.resize(out.size() - z.avail_out);
        return out;
    };
    auto adler_of = [](const std::string &data) {
        return adler32(1, reinterpret_cast<const Bytef *>(data.data()),
                       static_cast<uInt>(data.size()));
    };
    const std::string &first = prefix.empty() ? chunk : prefix;
    std::string out = flushed(first), next = flushed(chunk);
    deflateEnd(&z);
    uLong piece = adler_of(chunk), sum = adler_of(first);
    for (uint64_t k = prefix.empty() ? 1 : 0; k < count / mib; k++) {
        out += next;
        sum = adler32_combine(sum, piece, mib);
    }
    out += std::string("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((sum >> shift) & 0xff);
    return out;
}
