#pragma once
// Rate-distortion optimised quantisation of JPEG blocks: for each block the
// quantised values (each the nearest step or one step nearer zero) and the
// end of the block are chosen together, so that squared error plus lambda
// times the Huffman bits is least. The quantisation tables are not touched,
// so a quality keeps its meaning; what changes is where bits are spent.

#include <array>
#include <cstdint>

namespace vorlin::imaging::jpeg {

// Huffman code lengths by symbol of one AC table, as the rate model uses
// them (0 for a symbol the table lacks).
using CodeLengths = std::array<std::uint8_t, 256>;

// One block's quantisation. `coef` holds the DCT coefficients at step 1 in
// natural order; `quant` the table's steps in natural order. Writes the
// quantised block (natural order, DC rounded plainly) to `out`.
// `lambda_scale` weighs bits against squared error, relative to the
// table's mean step squared and raised in busy blocks.
void trellis_block(const std::int16_t* coef, const std::uint16_t* quant, const CodeLengths& ac, double lambda_scale,
                   std::int16_t* out);

}  // namespace vorlin::imaging::jpeg
