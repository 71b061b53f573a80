// SPDX-License-Identifier: Apache-2.0
// The loaded document: the input's bytes, its object index and its pages.
#pragma once

#include "byte_buffer.h"
#include "bytes.h"
#include "codec/filters.h"
#include "hard_limits.h"
#include "security.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// A position in the input, or -1 for none, held in 48 bits: an index entry
// has nine of them for each of up to millions of objects, and no file held
// in memory reaches max_file_position. A value beyond it cannot be held and
// fails as memory would.
//
// It is set by assignment and read as an int64_t; it has no constructor
// from one, so that a condition mixing it with an int64_t gives an int64_t.
class file_position
{
  public:
    file_position()
    {
        *this = -1;
    }
    file_position &operator=(int64_t pos)
    {
        if (pos < -1 - max_file_position || pos > max_file_position)
            throw std::bad_alloc();
        uint64_t bits = static_cast<uint64_t>(pos);
        for (int i = 0; i < 6; i++)
            b[i] = static_cast<unsigned char>(bits >> (8 * i));
        return *this;
    }
    operator int64_t() const
    {
        uint64_t bits = 0;
        for (int i = 0; i < 6; i++)
            bits |= static_cast<uint64_t>(b[i]) << (8 * i);
        // Sign-extended from bit 47, so that -1 reads back as -1.
        return static_cast<int64_t>(bits << 16) >> 16;
    }

  private:
    unsigned char b[6];
};

// One entry of the object index: a file object (positions into doc.file)
// or a member of an object stream (text inside a block of doc.blocks).
struct objrec {
    int64_t num = 0;
    const unsigned char *text = nullptr;
    int32_t text_len = 0;      // a member's text lies within one object stream's limit
    int32_t container = -1;    // a member's object stream: its slot in doc.objs
    int32_t member_index = -1; // a member's place in its object stream
    file_position hdr_pos;
    // Where the definition stands in the file: a file object's header, a
    // member's object stream's header. Of two definitions of one number the
    // later one counts, as in a file updated in place.
    file_position defined_at;
    file_position body_pos; // the first byte after "obj"
    // For a file object whose value is a dictionary: where it opens and
    // where it ends (its ">>", or where it stops unclosed), as the header
    // scan read it.
    file_position dict_pos;
    file_position dict_end;
    file_position stream_kw_pos;
    file_position data_pos;
    file_position data_end;
    file_position endobj_pos;
    // A file object's generation, its low 16 bits: all that decryption
    // uses of it (members have 0).
    uint16_t gen = 0;
    // The flags as bits: a file has an entry for each of up to millions of
    // objects.
    bool dict_closed : 1 = false;
    // endobj_pos is the "endobj" that follows the object's value as the
    // lexer reads it, not merely the next one in the file.
    bool endobj_follows_value : 1 = false;
    bool has_stream : 1 = false;
    bool in_objstm : 1 = false;
    bool is_objstm : 1 = false; // an object stream (its members are in the index)
    // A cross-reference entry points at its header (marked where the scan
    // needs to know).
    bool xref_names_header : 1 = false;
};
static_assert(sizeof(objrec) <= 88, "an index entry stays compact");

// One page of the input in reading order.
struct pageinfo {
    int64_t num = 0;
    int64_t rotate = 0; // its own /Rotate, else inherited from its /Pages ancestors; 0..359
    double box[4] = {0, 0, 595, 842};
    // Object whose dictionary holds the page's /Resources (the page itself or
    // the nearest /Pages ancestor that has them); -1 when there are none.
    int64_t res_num = -1;
};

// A table of zero-filled entries from calloc: the system backs a large one
// with memory only where entries are written, so that tables indexed by
// object number stay small for a file that uses a few large numbers.
template <class T> class zero_table
{
  public:
    explicit zero_table(size_t n = 0)
    {
        assign(n);
    }
    void assign(size_t n)
    {
        // The old table goes first, so that the two are never held at once.
        items.reset();
        count = 0;
        items.reset(static_cast<T *>(calloc(n ? n : 1, sizeof(T))));
        if (!items)
            throw std::bad_alloc();
        count = n;
    }
    size_t size() const
    {
        return count;
    }
    T &operator[](size_t i)
    {
        return items.get()[i];
    }
    const T &operator[](size_t i) const
    {
        return items.get()[i];
    }

  private:
    struct freer {
        void operator()(T *p) const
        {
            free(p);
        }
    };
    std::unique_ptr<T, freer> items;
    size_t count = 0;
};

struct doc {
    bytes file; // owned by the caller, who keeps it while the doc is used
    int64_t root = -1;
    int64_t info = -1;    // the trailer's /Info
    int64_t catalog = -1; // the catalog whose page tree gave the pages; -1: none did
    // The newest trailer's /Encrypt: a reference (encrypt_num) or a
    // dictionary in the trailer (encrypt_pos, its position in the file);
    // file_id, the first string of its /ID.
    bool encrypted = false;
    int64_t encrypt_num = -1;
    int64_t encrypt_pos = -1;
    std::string file_id;
    // The handler that opened an encrypted document; null for one that is
    // not encrypted.
    std::unique_ptr<security_handler> security;
    std::vector<objrec> objs;
    std::vector<buffer> blocks; // decoded object streams, holding the members' texts
    std::vector<pageinfo> pages;
    int64_t max_objnum = 0;
    // First slot plus one of each object number 0..size-1 (0: none), so
    // that lookups take constant time.
    zero_table<int32_t> slot_of;
    // The bytes the call may still decode from this document's streams:
    // the one part of a loaded document that reading it spends.
    mutable decode_budget decoded;
};

// The entry the lookup table gives for num, or null.
const objrec *doc_find(const doc &d, int64_t num);
// Rebuilds the lookup table from d.objs: the first entry of each number.
void doc_index_lookup(doc &d);
