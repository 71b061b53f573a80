// SPDX-License-Identifier: Apache-2.0
// The limits the reader and the writer keep, whatever the input asks for
// (SECURITY.md explains each).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t max_object_number = 0x7FFFFF;   // 8,388,607
constexpr int max_trailer_headers = 32;           // cross-reference stream headers walked
constexpr int max_page_tree_depth = 1000;         // nested /Pages nodes; /Parent links climbed
constexpr int64_t max_objstm_stored = 0x10000000; // stored bytes of one object stream
constexpr int64_t max_objstm_members = 100000;    // /N of one object stream
constexpr int64_t max_member_size = 0x100000;     // bytes of one object-stream member
constexpr uint64_t max_inflate_capacity = 1u << 30;
// DEFLATE emits at least two bits for a copy of at most 258 bytes, so a zlib
// stream of n bytes inflates to at most 1032 n bytes: no output block needs
// to be larger than that when the decoder keeps asking for more room.
constexpr uint64_t max_deflate_ratio = 1032;
// Decoded bytes one call may produce in all, over every stream it decodes
// and every filter stage: the larger of these two.
constexpr uint64_t min_decoded_budget = uint64_t{1} << 30;
constexpr uint64_t decoded_budget_ratio = 256;
// Decoded bytes of one object stream: its members are at most
// max_member_size each, and real object streams decode to a few MB.
constexpr uint64_t max_objstm_decoded = uint64_t{64} << 20;
// Largest output buffer, the file image included: a page listed many times
// with a large content would otherwise ask for memory without end.
constexpr uint64_t max_buffer_size = uint64_t{1} << 31;
// A filter chain longer than this is not decoded: real files use one to
// three filters, and every stage costs a pass over its data.
constexpr int max_filters = 32;
// Nesting of a name tree's /Kids and of the outline: real documents nest a
// few levels; what lies deeper is left out.
constexpr int max_name_tree_depth = 100;
constexpr int max_outline_depth = 100;
// Fields followed up a widget's /Parent chain for what it inherits.
constexpr int max_field_depth = 100;
// An annotation drawn from its entries: the numbers read of one array
// (/QuadPoints, /Vertices, a stroke of /InkList), the strokes of /InkList,
// and the turns of one squiggly line; a real annotation has a few hundred
// at most.
constexpr size_t max_markup_numbers = 65536;
constexpr size_t max_ink_strokes = 10000;
constexpr double max_squiggle_turns = 10000;
// Outline items read: a real outline has one or a few per page.
constexpr int64_t max_outline_items = 1000000;
// Bytes of the body of one object that is carried into the output (a
// stream's data aside): the limit of the first release, whose copies were
// counted in 28 bits. A larger object is written as null.
constexpr int64_t max_carried_body = 0xFFFFFFF; // 268,435,455
// Cells and sheets of one output, checked from the selection before any
// list is made: every page of the largest document twice, and a million
// sheets, far beyond any print job.
constexpr int64_t max_cells = int64_t{1} << 24;
constexpr int64_t max_sheets = int64_t{1} << 20;
// Positions in the input that an index entry holds: 48 bits, signed, which
// no file held in memory reaches.
constexpr int64_t max_file_position = (int64_t{1} << 47) - 1;
