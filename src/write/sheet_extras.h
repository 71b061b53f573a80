// What the sheets take from what is kept beyond page content: its
// settings, and what it adds to one sheet.
#pragma once

#include "annotations.h"

#include <cstdint>
#include <string>
#include <vector>

// What is kept beyond page content; all off for the creation functions.
struct extras_settings {
    bool annotations = false;
    annotation_view view = annotation_view::screen;
    bool links = false;
    bool outlines = false;
    bool info = false; // /Info and the catalog's /Lang
};

// What one sheet adds: the drawing of its annotations (after its cells'
// forms), the XObjects and optional content that drawing names, and its
// links' objects.
struct sheet_extras {
    std::string drawing;
    std::string xobjects;   // " /A0 12 0 R ..."
    std::string properties; // " /OC0 14 0 R ...": the optional content it names
    std::vector<int64_t> links;
};
