// SPDX-License-Identifier: Apache-2.0
// Several loaded documents joined into one PDF held in memory, which the
// pipeline then n-ups as it does a single input.
#pragma once

#include "buffer.h"
#include "read/doc.h"

#include <span>
#include <string_view>

struct joined_document {
    const doc *d = nullptr;
    std::string_view name; // its file's path: its outline item's title when it has no /Title
};

// The documents' pages in order as one document: every object of each
// renumbered into a range of its own, each page written with what it
// inherits made its own, and one catalog over them whose outline has an
// item for each document (leading to its first page, its own outline
// below it), whose form fields and optional content are those of all and
// whose /Lang is the first one given. A named destination is written as
// the place its own document gives the name, so that documents that use
// the same names keep their links apart. The result refers to nothing of
// the inputs.
buffer join_documents(std::span<const joined_document> docs);
