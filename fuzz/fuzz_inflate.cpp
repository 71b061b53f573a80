// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the decoder. The first two bytes choose the
// capacity of the output block (allocated at exactly that size, so that any
// write past it is caught); the rest is the zlib stream. The stream is
// decoded once more into a larger block, which must give the same bytes.

#include "codec/inflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

bool valid(inflate_status s)
{
    return s == inflate_status::done || s == inflate_status::no_room ||
           s == inflate_status::ended_early || s == inflate_status::bad_data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cap = static_cast<size_t>(data[0] | data[1] << 8) * 4;
    // A copy of exactly the input's length, so that reads past it are caught.
    const std::vector<unsigned char> src(data + 2, data + size);
    std::vector<unsigned char> dst(cap);
    const inflate_result r = inflate(src, dst);
    if (!valid(r.status) || r.produced > cap)
        std::abort();

    // More room changes nothing but where a stream that did not fit stops.
    std::vector<unsigned char> more(cap + 1024);
    const inflate_result m = inflate(src, more);
    if (!valid(m.status) || m.produced > more.size() || m.produced < r.produced)
        std::abort();
    if (r.status != inflate_status::no_room && (m.status != r.status || m.produced != r.produced))
        std::abort();
    if (r.produced != 0 && std::memcmp(dst.data(), more.data(), r.produced) != 0)
        std::abort();
    return 0;
}
