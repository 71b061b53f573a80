// Every scanner on arbitrary text, from positions and bounds taken from the
// first bytes. The text is a copy of exactly its length, so that a read past
// it is caught; results must lie inside the text and positions move as
// promised.

#include "brisel_internal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#define SCAN_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                 \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const std::vector<unsigned char> copy(data + 4, data + size);
    bytes t(copy.data(), copy.size());
    const int64_t len = static_cast<int64_t>(copy.size());
    // Positions up to a little beyond the end, to test the bounds.
    const int64_t start = len ? (data[0] | data[1] << 8) % (len + 2) : 0;
    const int64_t end = len ? (data[2] | data[3] << 8) % (len + 2) : 0;
    static constexpr std::string_view names[] = {"Type", "Length", "Kids", "Root", "N", "Pages"};
    static constexpr std::string_view keywords[] = {"obj", "stream", "endobj", "startxref"};
    const std::string_view name = names[data[0] % 6];
    const std::string_view kw = keywords[data[1] % 4];

    int64_t ws = skip_ws(t, start);
    SCAN_CHECK(ws >= start && (start >= len || ws <= len));
    (void)kw_at(t, start, kw);
    (void)kw_at(t, start - 3, kw);
    int64_t k = find_kw(t, start, kw);
    SCAN_CHECK(k == -1 || (k >= start && k + static_cast<int64_t>(kw.size()) <= len));
    for (auto find : {find_name, find_name_top, find_key}) {
        int64_t p = find(t, start, end, name);
        SCAN_CHECK(p == -1 ||
                   (p >= start && p + 1 + static_cast<int64_t>(name.size()) <= std::min(end, len)));
    }
    int64_t pos = start;
    (void)parse_int_at(t, pos);
    SCAN_CHECK(pos >= start && (pos == start || pos <= len));
    pos = start;
    (void)read_int_adv(t, pos);
    SCAN_CHECK(pos >= start && (pos == start || pos <= len));
    // A run of integers read to the end always terminates.
    for (pos = 0; pos < len;) {
        int64_t before = pos;
        (void)read_int_adv(t, pos);
        SCAN_CHECK(pos > before || (pos == before && t[static_cast<size_t>(pos)] == 'R'));
        if (pos == before)
            pos++;
    }
    std::string dict = dict_text_at(t, start);
    SCAN_CHECK(dict.empty() ||
               (dict.size() >= 4 && start + static_cast<int64_t>(dict.size()) <= len));
    int64_t s = dict_stream_kw(t, start);
    SCAN_CHECK(s == -1 || (s > start && s + 6 <= len));
    int64_t direct = 0, ref = 0;
    parse_length(t, start, end, direct, ref);
    SCAN_CHECK(direct == -1 || ref == -1);
    SCAN_CHECK(direct >= -1 && ref >= -1);
    return 0;
}
