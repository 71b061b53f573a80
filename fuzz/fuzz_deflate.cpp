// SPDX-License-Identifier: Apache-2.0
// Compresses arbitrary bytes and decodes the stream with zlib and with the
// library's decoder; both must give the input back. The output block is
// exactly zlib_bound bytes, so that any write past it is caught.
//
// The first byte chooses the input: below 192 the rest as it is; from 192
// up the rest repeated 1 to 64 times, each copy with one byte changed, so
// that inputs reach past the window and the block limits.

#include "codec/deflate.h"
#include "codec/inflate.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

using byte_vec = std::vector<unsigned char>;

// The library's own decoder; the only call to it, so that a change of its
// interface is made here alone. The block is exactly as large as the input,
// so that a stream that decodes to more fails.
bool library_gives_back(const byte_vec &z, const byte_vec &in)
{
    byte_vec out(in.size());
    inflate_result r = inflate(z, out);
    return r.status == inflate_status::done && r.produced == in.size() && out == in;
}

bool zlib_gives_back(const byte_vec &z, const byte_vec &in)
{
    byte_vec out(in.size() + 1);
    uLongf produced = out.size();
    uLong used = z.size();
    if (uncompress2(out.data(), &produced, z.data(), &used) != Z_OK || used != z.size())
        return false;
    out.resize(produced);
    return out == in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const byte_vec rest(data + 1, data + size);
    const size_t copies = data[0] < 192 ? 1 : 1 + (data[0] - 192);
    byte_vec in;
    in.reserve(rest.size() * copies);
    for (size_t i = 0; i < copies; i++) {
        in.insert(in.end(), rest.begin(), rest.end());
        if (i > 0 && !rest.empty())
            in[in.size() - 1 - (i * 7919) % rest.size()] ^= static_cast<unsigned char>(i);
    }
    // A copy of exactly the input's length, so that reads past it are caught.
    const byte_vec input(in.begin(), in.end());

    byte_vec z(zlib_bound(input.size()));
    const size_t n = zlib_compress(input, z);
    if (n == 0 || n > z.size())
        std::abort();
    z.resize(n);
    if (!zlib_gives_back(z, input) || !library_gives_back(z, input))
        std::abort();
    return 0;
}
