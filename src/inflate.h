// zlib/DEFLATE decoder into a caller's block.
#pragma once

#include <cstdint>

// Decodes the zlib stream src into dst (at most dst_cap bytes). Returns 0
// with the bytes produced in *out_len (decoding ends at the final block or in
// front of malformed data), or -1 with *out_len 0 when the header is bad, the
// input ends too early, the output does not fit, dst_cap exceeds 2^30 or an
// argument is null (dst may be null when dst_cap is 0). Bytes of dst past
// the output may have been written to.
int inflate_decompress(const unsigned char *src, uint64_t src_len, unsigned char *dst,
                       uint64_t dst_cap, uint64_t *out_len);
