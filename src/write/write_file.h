// SPDX-License-Identifier: Apache-2.0
// Atomic replacement of the output file.
#pragma once

#include "bytes.h"
#include "read/read_file.h"

#include <span>

// Replaces out_path (or the file its symbolic links lead to, each link
// followed only where the kernel's protected-symlinks rule would) with
// image, by
// way of a new file in the same directory that is written, synced and only
// then given the target's name, so that a failure leaves the target as it
// was. The new file has no name while it is written where the file system
// allows, else a hidden one that only its owner may open; it takes the old
// file's permission bits (without set-user-id, set-group-id and sticky
// bits) and, where the caller may, its owner and group, or, for a new
// target, the mode of any new file. A file the caller may not write is
// refused, and so is anything there but a regular file. An error with the
// message on failure.
void write_output(const char *out_path, bytes image);
// The same for an image given in pieces, written in order by gather writes;
// pieces that lie in input's image are copied from the input file.
void write_output(const char *out_path, std::span<const bytes> image,
                  const input_file *input = nullptr);
