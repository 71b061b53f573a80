// The whole call on arbitrary bytes: the first three bytes choose the
// options (pages per sheet, order, paper size, frame width), the rest is the
// document. A call returns 1 with an empty message and a file that starts
// and ends as a PDF, or 0 with a message.

#include "fuzz_util.h"

#include <cstring>

namespace
{

std::string read_all(const std::string &path)
{
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static constexpr int ns[] = {2, 4, 6, 9, 16};
    int n = ns[data[0] % 5];
    int order = data[1] & 1;
    int page_size = (data[1] >> 1) % 4 - 1; // -1: the first page's size
    int border_width = data[2] % 4;
    std::string in = write_input(data + 3, size - 3);
    std::string out = fuzz_dir() + "/out.pdf";
    std::remove(out.c_str());

    g_err[0] = 0;
    doc d;
    int ok = 0;
    if (doc_load(in.c_str(), d) == 0) {
        check_loaded(d);
        ok = nup_doc(d, out.c_str(), n, order, page_size, border_width);
    }
    doc_free(d);
    if (!ok) {
        FUZZ_CHECK(g_err[0] != 0);
        return 0;
    }
    FUZZ_CHECK(g_err[0] == 0);
    std::string file = read_all(out);
    FUZZ_CHECK(file.compare(0, 9, "%PDF-1.4\n") == 0);
    FUZZ_CHECK(file.size() >= 6 && file.compare(file.size() - 6, 6, "%%EOF\n") == 0);
    return 0;
}
