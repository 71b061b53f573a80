// SPDX-License-Identifier: Apache-2.0
// What the document targets share: the input written to a file in memory
// (for the targets that go through a path), and the checks of a loaded
// document.
#pragma once

#include "hard_limits.h"
#include "read/doc.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A directory in memory when the machine has one, so that a run does not
// wear a disk.
inline std::string fuzz_dir()
{
    static const std::string dir = [] {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(base) + "/brisel-fuzz-" + std::to_string(getpid());
    }();
    static const bool made = [] {
        std::string cmd = "mkdir -p " + dir;
        // The directory goes with the process when the run ends normally.
        std::atexit([] { std::system(("rm -rf " + fuzz_dir()).c_str()); });
        return std::system(cmd.c_str()) == 0;
    }();
    if (!made)
        std::abort();
    return dir;
}

inline std::string write_input(const unsigned char *data, size_t size)
{
    std::string path = fuzz_dir() + "/in.pdf";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // Something outside the run removed the directory: make it again.
        mkdir(fuzz_dir().c_str(), 0700);
        f = std::fopen(path.c_str(), "wb");
    }
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    return path;
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The invariants of a loaded document: every entry's positions inside the
// file (members' texts inside one of the doc's blocks), numbers in range and
// unique, max_objnum the largest of them, at least one page, each page and
// the holder of its resources in the index.
inline void check_loaded(const doc &d)
{
    const int64_t len = size_of(d.file);
    FUZZ_CHECK(d.file.data() && len >= 1);
    FUZZ_CHECK(!d.objs.empty() && !d.pages.empty());
    int64_t top = 0;
    std::string seen(static_cast<size_t>(d.max_objnum) + 1, '\0');
    for (const objrec &rec : d.objs) {
        FUZZ_CHECK(rec.num >= 1 && rec.num <= max_object_number);
        top = rec.num > top ? rec.num : top;
        FUZZ_CHECK(rec.num <= d.max_objnum);
        FUZZ_CHECK(!seen[static_cast<size_t>(rec.num)]);
        seen[static_cast<size_t>(rec.num)] = 1;
        if (rec.in_objstm) {
            FUZZ_CHECK(rec.text && rec.text_len >= 1 && rec.text_len <= max_member_size);
            bool in_block = false;
            for (const buffer &block : d.blocks)
                in_block = in_block || (rec.text >= block.data() &&
                                        rec.text_len <= block.data() + block.size() - rec.text);
            FUZZ_CHECK(in_block);
            continue;
        }
        FUZZ_CHECK(rec.hdr_pos >= 0 && rec.hdr_pos < len);
        FUZZ_CHECK(rec.body_pos > rec.hdr_pos && rec.body_pos <= len);
        FUZZ_CHECK(rec.endobj_pos > rec.hdr_pos && rec.endobj_pos <= len);
        FUZZ_CHECK(rec.dict_pos == -1 || (rec.dict_pos >= rec.body_pos && rec.dict_pos < len));
        if (rec.has_stream) {
            FUZZ_CHECK(rec.dict_pos >= 0 && rec.stream_kw_pos > rec.dict_pos);
            FUZZ_CHECK(rec.data_pos >= 0 && rec.data_pos <= rec.data_end);
            FUZZ_CHECK(rec.data_end <= len && rec.endobj_pos > rec.data_end);
        }
    }
    FUZZ_CHECK(top == d.max_objnum);
    for (const objrec &rec : d.objs)
        FUZZ_CHECK(doc_find(d, rec.num) == &rec);
    for (const pageinfo &page : d.pages) {
        FUZZ_CHECK(doc_find(d, page.num) != nullptr);
        FUZZ_CHECK(page.rotate >= 0 && page.rotate < 360);
        // A box may lie anywhere, below and left of the origin too; it has a
        // width and a height.
        FUZZ_CHECK(page.box[2] > page.box[0] && page.box[3] > page.box[1]);
        FUZZ_CHECK(page.res_num == -1 || doc_find(d, page.res_num) != nullptr);
    }
}
