// Form fields drawn with their values: the appearance a viewer makes for a
// text field, a combo box, a list box or a push button when the document
// asks viewers to make them (/NeedAppearances) or the field has none of
// its own.
#pragma once

#include "annotations.h"
#include "read/decrypt.h"
#include "read/doc.h"
#include "read/value.h"

#include <string>

// What the document's interactive form (/AcroForm) gives every field.
struct form_defaults {
    bool need_appearances = false;
    value resources; // /DR
    string_key resources_strings;
    value appearance_string; // /DA
    string_key appearance_strings;
    int64_t quadding = 0; // /Q: 0 left, 1 centred, 2 right
};

form_defaults read_form_defaults(const doc &d);

// An appearance made for a field: its content stream, its box [0 0 w h],
// and the resources it draws with (the field's /DR, else the form's) as
// the input holds them.
struct made_appearance {
    std::string content;
    rect bbox;
    value resources;
    string_key strings;
    std::string own_resources; // written as it stands where resources is none
};

// A colour array of 1, 3 or 4 numbers as the operator that sets it (gray,
// RGB, CMYK), for filling or, with stroke, for stroking; empty for none.
std::string colour_operator(const doc &d, const value &colour, bool stroke);

// The appearance made for widget a from its field's value (a list box's
// options, a push button's caption /MK /CA), its /DA (a size of 0 fitted to
// the field), /Q and /MK (background and border colours; a border where
// /BS or /Border gives its width), placing a where it draws; false when a
// keeps its own appearance: it is no text or choice field or push button,
// a password field, the document does not ask for appearances and a has
// one, or the font /DA names cannot draw single bytes (a composite font)
// or is missing.
bool make_field_appearance(const doc &d, const pageinfo &page, const form_defaults &form,
                           annotation &a, made_appearance &made);
