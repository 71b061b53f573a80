// Feeds arbitrary bytes to the decoder. The first two bytes choose the
// capacity of the output block (allocated at exactly that size, so that any
// write past it is caught); the rest is the zlib stream.

#include "inflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cap = static_cast<size_t>(data[0] | data[1] << 8) * 4;
    // A copy of exactly the input's length, so that reads past it are caught.
    const std::vector<unsigned char> src(data + 2, data + size);
    std::vector<unsigned char> dst(cap);
    uint64_t out_len = 0;
    const int r = inflate_decompress(src.data(), src.size(), dst.data(), cap, &out_len);
    if ((r != 0 && r != -1) || (r == -1 && out_len != 0) || out_len > cap)
        std::abort();
    return 0;
}
