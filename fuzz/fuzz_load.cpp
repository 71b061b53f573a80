// Loads arbitrary bytes as a document: a load either fails with a message or
// leaves a document whose index and page list hold what they promise.

#include "fuzz_util.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = write_input(data, size);
    doc d;
    g_err[0] = 0;
    if (doc_load(path.c_str(), d) == 0)
        check_loaded(d);
    else
        FUZZ_CHECK(g_err[0] != 0);
    doc_free(d);
    return 0;
}
