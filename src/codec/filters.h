// SPDX-License-Identifier: Apache-2.0
// Stream filters: decoding stream data through a filter chain.
#pragma once

#include "byte_buffer.h"
#include "bytes.h"
#include "hard_limits.h"

#include <cstdint>
#include <functional>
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
    over_budget, // the call's decode_budget would be exceeded
};

// The decoded bytes one call may produce, shared by every stream it
// decodes: the output of each filter stage counts, and a stream decoded
// again counts again. A compressed stream may inflate a thousandfold per
// stage, so only such a total keeps a few small streams from filling the
// memory.
struct decode_budget {
    uint64_t limit = min_decoded_budget;
    uint64_t used = 0;
    // Where the budget runs out, the stages keep the bytes up to it and the
    // chain goes on with them, so that it gives the start of the decoded
    // data (with the status over_budget); else the chain gives nothing.
    bool keeps_prefix = false;
};
// The budget of a call on an input of input_size bytes: min_decoded_budget
// or decoded_budget_ratio times the input, whichever is larger.
uint64_t decoded_budget_for(uint64_t input_size);
// Fails with the message that names the budget's limit.
[[noreturn]] void fail_decoded_budget(const decode_budget &budget);

// Decodes data through the steps in order, handing the decoded data to
// take in pieces as they come (a few hundred KiB each), so that no stage
// holds more than a piece and the window or row it reads back. Every
// stage's output is charged to budget as it is made; no steps hand over
// the data as they are. Where the budget runs out, or a stage passes
// max_inflate_capacity bytes, decoding stops with over_budget or
// too_large, after the pieces before; a budget that keeps prefixes cuts
// the stage there instead and the chain goes on with what it made. On
// unsupported nothing is handed over.
// piece: the output of one step of a stage (tests take small ones).
constexpr uint64_t decode_piece_size = 256 << 10;
decode_status decode_pieces(std::span<const filter_step> steps, bytes data, decode_budget &budget,
                            const std::function<void(bytes)> &take,
                            uint64_t piece = decode_piece_size);

// The same with the decoded data appended to out whole. Whatever decoded
// stays in out, also when decoding stopped early; only unsupported,
// too_large and over_budget leave out as it was (the budget keeps what was
// charged before the fault), over_budget unless the budget keeps prefixes.
decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out,
                           decode_budget &budget);
// The same with a budget of its own, at its default limit.
decode_status decode_chain(std::span<const filter_step> steps, bytes data, buffer &out);

// Inflates the zlib stream in and appends the result to out, growing out
// while the stream goes on until no stream of in's size could need more,
// and never past `most` bytes. What decoded stays in out, on too_large the
// bytes that fitted.
decode_status inflate_append(bytes in, buffer &out, uint64_t most = max_inflate_capacity);
