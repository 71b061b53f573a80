// SPDX-License-Identifier: Apache-2.0
// Page forms: each source page as a Form XObject of the output.
#pragma once

#include "buffer.h"
#include "carry.h"
#include "pool.h"
#include "read/doc.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

// How page forms hold their content: kept as the file stores it (a single
// content stream's bytes with its filters, nothing decoded; content that
// must be decoded, several streams or one written in place, is compressed
// with Flate), or decoded and written uncompressed.
struct form_settings {
    bool keep_stored = false;
};

// A page form's content as it is written: its bytes and the filter
// entries that say how they are coded, with the storage they stand in
// unless they are the input's own.
struct form_content {
    bytes data;
    std::string filters;
    bool from_input = false; // data are stored content, written from the input
    buffer decoded;
    std::vector<unsigned char> plain;
    // Decoded content too long to hold: its length, the budget it took, and
    // the streams of its array left out, for decoding it again into the
    // image when it is written. 0: none.
    uint64_t again_length = 0;
    uint64_t again_budget = 0;
    std::vector<size_t> left_out;
};

// Makes out the content of the form of page (its index entry), as
// settings say, charging budget with what it decodes; out's storage is
// reused.
void make_form_content(const doc &d, const objrec &page, const form_settings &settings,
                       decode_budget &budget, form_content &out);

// The contents of a call's page forms, made once each in the order they
// are written: on the calling thread, or on threads, a bounded window of
// pages ahead, when there are enough pages. Either way the same bytes,
// budget, warnings and failures, each at the page where one thread meets
// it.
class form_contents
{
  public:
    // pages: the page of each form in the order the forms are written;
    // threads: the call's setting (0 the cores, 1 none).
    form_contents(const doc &d, std::vector<const pageinfo *> pages, form_settings settings,
                  int threads);
    ~form_contents();
    form_contents(const form_contents &) = delete;
    form_contents &operator=(const form_contents &) = delete;

    // The content of the next form, which shows page; valid until the next
    // call.
    const form_content &next(const pageinfo &page);

  private:
    struct made;
    struct task {
        size_t first, end; // its forms, those of them not made ahead
        std::future<warning_batch> done;
    };
    void submit_ahead();
    made &place(size_t form);
    bool stored_here(const pageinfo &page, form_content &out);
    const form_content &made_here(const pageinfo &page, form_content &out);

    const doc &d_;
    std::vector<const pageinfo *> pages_;
    form_settings settings_;
    unsigned threads_ = 1;
    // Forms handed out: a task leaves those alone.
    std::atomic<size_t> taken_ = 0;
    size_t submitted_ = 0; // forms made ahead or given to the threads
    size_t chunk_ = 1;     // forms of one task
    form_content here_;
    // A ring of a window's forms, and the tasks not yet waited for.
    std::unique_ptr<made[]> window_;
    size_t window_size_ = 0;
    std::deque<task> tasks_;
    // Last, so that its threads are joined before what they fill goes.
    std::unique_ptr<task_pool> pool_;
};

// Writes the form object form_num for page into image, with content. False
// when the page is not in the index.
bool write_page_form(const doc &d, const pageinfo &page, int64_t form_num, file_image &image,
                     std::vector<int64_t> &offsets, const carry_map &map,
                     const form_content &content);

// Writes form_num as a small form that draws shown, the form of the same
// page written before, so that a page shown in many cells is written once.
void write_form_drawing(const pageinfo &page, int64_t form_num, int64_t shown, file_image &image,
                        std::vector<int64_t> &offsets);
