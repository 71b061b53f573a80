// The whole n-up in memory on arbitrary bytes: the first three bytes choose
// the options (pages per sheet, order, paper size, frame width, and the
// options call's way, which opens encrypted input and takes the settings for
// print, or the creation functions'), the rest is the document. A call
// either fails with a message (or runs out of memory) or gives a file that
// starts and ends as a PDF and whose cross-reference table (the creation
// functions) or stream (the options call) points at its objects.

#include "brisel.h"
#include "codec/filters.h"
#include "error.h"
#include "fuzz_util.h"
#include "nup.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace
{

// The offset that the last "startxref" (followed by separator) names; sx
// is where the keyword stands.
size_t startxref_offset(std::string_view file, char separator, size_t &sx)
{
    sx = file.rfind(std::string("startxref") + separator);
    FUZZ_CHECK(sx != std::string_view::npos);
    size_t at = 0;
    for (size_t i = sx + 10; i < file.size() && file[i] >= '0' && file[i] <= '9'; i++)
        at = at * 10 + static_cast<size_t>(file[i] - '0');
    return at;
}

// Every in-use entry of the table that startxref names is the offset of
// "i 0 obj\n", and the trailer follows the last entry.
void check_xref(std::string_view file)
{
    size_t sx = 0;
    size_t at = startxref_offset(file, ' ', sx);
    FUZZ_CHECK(at < sx && file.substr(at, 7) == "xref\n0 ");
    size_t count = 0, i = at + 7;
    for (; i < sx && file[i] >= '0' && file[i] <= '9'; i++)
        count = count * 10 + static_cast<size_t>(file[i] - '0');
    FUZZ_CHECK(i < sx && file[i] == '\n');
    size_t entry = i + 1;
    FUZZ_CHECK(count >= 1 && entry + 20 * count < sx);
    FUZZ_CHECK(file.substr(entry, 20) == "0000000000 65535 f \n");
    for (size_t num = 1; num < count; num++) {
        std::string_view e = file.substr(entry + 20 * num, 20);
        if (e == "0000000000 65535 f \n")
            continue;
        FUZZ_CHECK(e.substr(10) == " 00000 n \n");
        size_t offset = 0;
        for (char c : e.substr(0, 10)) {
            FUZZ_CHECK(c >= '0' && c <= '9');
            offset = offset * 10 + static_cast<size_t>(c - '0');
        }
        std::string header = std::to_string(num) + " 0 obj\n";
        FUZZ_CHECK(offset < at && file.substr(offset, header.size()) == header);
    }
    FUZZ_CHECK(file.substr(entry + 20 * count, 17) == "trailer\n<< /Size ");
}

// The cross-reference stream that startxref names: each entry of type 1
// is the offset of "i 0 obj\n", each of type 2 names an object stream.
void check_xref_stream(std::string_view file)
{
    size_t sx = 0;
    size_t at = startxref_offset(file, '\n', sx);
    FUZZ_CHECK(at < sx);
    size_t dict = file.find("<< /Type /XRef /Size ", at);
    FUZZ_CHECK(dict != std::string_view::npos && dict < sx);
    size_t size = std::strtoul(file.data() + dict + 21, nullptr, 10);
    size_t w_at = file.find("/W [1 ", dict);
    size_t length_at = file.find("/Length ", dict);
    size_t data = file.find(">>\nstream\n", dict);
    FUZZ_CHECK(w_at < sx && length_at < sx && data < sx);
    int width = file[w_at + 6] - '0';
    FUZZ_CHECK(width >= 1 && width <= 8);
    size_t length = std::strtoul(file.data() + length_at + 8, nullptr, 10);
    data += 10;
    FUZZ_CHECK(data + length <= sx);
    buffer rows;
    FUZZ_CHECK(inflate_append(as_bytes(file.substr(data, length)), rows) == decode_status::done);
    size_t row = 1 + static_cast<size_t>(width) + 2;
    FUZZ_CHECK(rows.size() == size * row);
    const unsigned char *r = rows.data();
    for (size_t num = 0; num < size; num++, r += row) {
        uint64_t field = 0;
        for (int k = 0; k < width; k++)
            field = field << 8 | r[1 + k];
        if (r[0] == 1) {
            std::string header = std::to_string(num) + " 0 obj\n";
            FUZZ_CHECK(field <= at && file.substr(field, header.size()) == header);
        } else if (r[0] == 2) {
            FUZZ_CHECK(field < size);
        } else {
            FUZZ_CHECK(r[0] == 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static constexpr int ns[] = {2, 4, 6, 9, 16};
    nup_options o;
    o.n = ns[data[0] % 5];
    o.order = data[1] & 1;
    o.page_size = (data[1] >> 1) % 4 - 1; // -1: the first page's size
    o.border_width = data[2] % 4;
    buffer image;
    try {
        bytes input(data + 3, size - 3);
        if (data[2] & 4) {
            // The options call's way: any grid, encrypted input opened.
            brisel_options settings;
            brisel_options_init(&settings);
            settings.pages_per_sheet = o.n;
            settings.right_to_left = o.order;
            // The settings for print, from the byte's other bits.
            settings.marks = (data[2] >> 3) & 1;
            settings.rotate_to_fit = (data[2] >> 4) & 1;
            settings.scale = (data[2] >> 5) & 1 ? BRISEL_SCALE_ACTUAL : BRISEL_SCALE_FIT;
            settings.duplex = (data[2] >> 6) & 1 ? BRISEL_DUPLEX_LONG : BRISEL_DUPLEX_SHORT;
            if ((data[2] >> 7) & 1) {
                settings.pages_per_sheet = 0;
                settings.signature = 8;
                settings.creep = "3";
            }
            nup_request request;
            request.layout = options_request(settings);
            image = nup_memory(input, "in.pdf", request);
        } else {
            image = nup_memory(input, "in.pdf", o);
        }
    } catch (const error &e) {
        FUZZ_CHECK(!e.message.empty());
        return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    std::string_view file = as_text(image.view());
    FUZZ_CHECK(file.size() >= 6 && file.substr(file.size() - 6) == "%%EOF\n");
    if (data[2] & 4) {
        FUZZ_CHECK(file.substr(0, 9) == "%PDF-1.5\n");
        check_xref_stream(file);
    } else {
        FUZZ_CHECK(file.substr(0, 9) == "%PDF-1.4\n");
        check_xref(file);
    }
    return 0;
}
