// Stream filters: decoding stream data through a filter chain.
#pragma once

#include "byte_buffer.h"
#include "bytes.h"

#include <cstdint>
#include <span>

// crypt: a /Crypt filter, undone with the document's decryption before the
// chain runs, so the chain leaves it out.
enum class filter_kind { flate, lzw, ascii85, asciihex, runlength, crypt, unsupported };

// A filter's /DecodeParms, as far as the supported filters use them.
struct decode_params {
    int64_t predictor = 1;
    int64_t colors = 1;
    int64_t bits_per_component = 8;
    int64_t columns = 1;
    int64_t early_change = 1;
};

struct filter_step {
    filter_kind kind = filter_kind::unsupported;
    decode_params params;
};

filter_kind filter_of_name(std::string_view name);

enum class decode_status {
    done,        // decoded to its end
    bad_data,    // decoding stopped at malformed data; what came before it is kept
    ended_early, // the data end inside a Flate stream
    unsupported, // a filter or predictor that is not supported
    too_large,   // a stage would produce more than max_inflate_capacity bytes
};

// Decodes data through the steps in order and appends the result to out;
// no steps append the data as they are. Whatever decoded stays in out, also
// when decoding stopped early; only unsupported and too_large leave out as
// it was.
decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out);

// Inflates the zlib stream in and appends the result to out, offering the
// decoder more room until the stream fits or no stream of in's size could
// need more: the one grow-and-retry loop of every Flate caller. What
// decoded stays in out; too_large leaves out as it was.
decode_status inflate_append(bytes in, buffer &out);
