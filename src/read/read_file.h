// SPDX-License-Identifier: Apache-2.0
// Reading the input file whole.
#pragma once

#include "bytes.h"

#include <memory>

struct input_file {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    bytes view() const
    {
        return {data.get(), size};
    }
};

// The bytes of the file at path; an error with the message when it cannot
// be opened, is empty or cannot be read.
input_file read_input(const char *path);
