// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the decoder. The first two bytes choose the
// capacity of the output block (allocated at exactly that size, so that any
// write past it is caught); the rest is the zlib stream. The stream is
// decoded once more into a larger block, which must give the same bytes,
// and then in pieces of input and output room that the first byte chooses,
// with a sliding window, which must give the same bytes and status again.

#include "codec/inflate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace
{

bool valid(inflate_status s)
{
    return s == inflate_status::done || s == inflate_status::no_room ||
           s == inflate_status::ended_early || s == inflate_status::bad_data ||
           s == inflate_status::need_input;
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
    if (m.status == inflate_status::no_room)
        return 0;

    const size_t in_piece = 1 + data[0] % 64, room = 1 + data[1] % 300, window = 32768;
    std::vector<unsigned char> buf(4 * window + room);
    inflate_stream stream;
    size_t at = 0, in_pos = 0, offered = std::min(src.size(), in_piece), total = 0;
    for (;;) {
        // Only the bytes offered, in a block of their own size.
        const std::vector<unsigned char> in(src.begin() + static_cast<long>(in_pos),
                                            src.begin() + static_cast<long>(offered));
        const inflate_piece p =
            inflate_some(stream, in, offered == src.size(), std::span(buf).first(at + room), at);
        if (!valid(p.status) || p.consumed > in.size() || p.produced > room ||
            total + p.produced > m.produced ||
            std::memcmp(buf.data() + at, more.data() + total, p.produced) != 0)
            std::abort();
        at += p.produced;
        total += p.produced;
        in_pos += p.consumed;
        if (at > 3 * window) {
            std::memmove(buf.data(), buf.data() + at - window, window);
            at = window;
        }
        if (p.status == inflate_status::need_input) {
            if (offered == src.size())
                std::abort();
            offered = std::min(src.size(), offered + in_piece);
        } else if (p.status != inflate_status::no_room) {
            if (p.status != m.status || total != m.produced)
                std::abort();
            return 0;
        }
    }
}
