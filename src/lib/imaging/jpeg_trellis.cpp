#include "lib/imaging/jpeg_trellis.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vorlin::imaging::jpeg {

namespace {

// Zigzag position to natural (row-major) index.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int magnitude_bits(int v) {
  int n = 0;
  for (v = std::abs(v); v; v >>= 1) ++n;
  return n;
}

// Bits of a symbol; a symbol the table lacks gets a long code, so the
// search avoids it but can still use it.
double code_bits(const CodeLengths& t, int symbol) { return t[symbol] ? t[symbol] : 16; }

}  // namespace

void trellis_block(const std::int16_t* coef, const std::uint16_t* quant, const CodeLengths& ac, double lambda_scale,
                   std::int16_t* out) {
  // DC is predicted from the block before; it stays plainly rounded.
  {
    const int q = quant[0];
    const int c = coef[0];
    out[0] = static_cast<std::int16_t>(c >= 0 ? (c + q / 2) / q : -((-c + q / 2) / q));
  }
  double mean_step = 0;
  for (int k = 1; k < 64; ++k) mean_step += quant[kZigzag[k]];
  mean_step /= 63;
  // Busy blocks hide error that flat ones show (which is what SSIM sees
  // too), so bits weigh more against error as the block's AC energy grows
  // against its steps: by its square root, at most four times. Measured on
  // photographs against the plain quantiser at equal SSIM.
  double energy = 0;
  for (int k = 1; k < 64; ++k) energy += double(coef[kZigzag[k]]) * coef[kZigzag[k]];
  const double relative = energy / (63 * mean_step * mean_step);
  const double lambda = lambda_scale * mean_step * mean_step * std::min(4.0, std::sqrt(2 * relative));

  // Per zigzag position: the coefficient, its step, the two candidate
  // levels (0 when the nearest level is 0) and their errors.
  double c[64], zero_err[64];
  int cand[64][2];
  double cand_err[64][2];
  double zero_prefix[65];  // sum of zero_err over positions 1..k-1
  zero_prefix[0] = zero_prefix[1] = 0;
  for (int k = 1; k < 64; ++k) {
    const int n = kZigzag[k];
    const double q = quant[n];
    c[k] = coef[n];
    zero_err[k] = c[k] * c[k];
    const double a = std::fabs(c[k]) / q;
    // Coefficients arrive rounded to whole numbers, so a tie is as likely
    // to lie below as above: it goes to the smaller level.
    const int v0 = static_cast<int>(std::ceil(a - 0.5));
    const int sign = c[k] < 0 ? -1 : 1;
    cand[k][0] = sign * v0;
    cand[k][1] = v0 > 1 ? sign * (v0 - 1) : 0;
    for (int i = 0; i < 2; ++i) {
      const double d = c[k] - cand[k][i] * q;
      cand_err[k][i] = d * d;
    }
    zero_prefix[k + 1] = zero_prefix[k] + zero_err[k];
  }

  // best[k]: least cost of positions 1..k with a non-zero level at k
  // (k = 0: only the DC coded so far).
  double best[64];
  int from[64], choice[64];
  best[0] = 0;
  const double zrl = code_bits(ac, 0xF0), eob = code_bits(ac, 0x00);
  for (int k = 1; k < 64; ++k) {
    best[k] = std::numeric_limits<double>::infinity();
    if (cand[k][0] == 0) continue;
    for (int i = 0; i < 2; ++i) {
      const int v = cand[k][i];
      if (v == 0) continue;
      const int size = magnitude_bits(v);
      if (size > 10) continue;
      for (int j = k - 1; j >= 0; --j) {
        if (j > 0 && !std::isfinite(best[j])) continue;
        const int run = k - j - 1;
        // Whole runs of 16 zeros each cost one ZRL code.
        const double bits =
            (run / 16) * zrl + code_bits(ac, (run % 16) << 4 | size) + size;  // NOLINT(bugprone-integer-division)
        const double cost = best[j] + (zero_prefix[k] - zero_prefix[j + 1]) + cand_err[k][i] + lambda * bits;
        if (cost < best[k]) best[k] = cost, from[k] = j, choice[k] = v;
      }
    }
  }
  // The block ends after its last non-zero level, with an end-of-block code
  // unless that level sits at position 63.
  double end_best = std::numeric_limits<double>::infinity();
  int last = 0;
  for (int k = 0; k < 64; ++k) {
    if (k > 0 && !std::isfinite(best[k])) continue;
    const double cost = best[k] + (zero_prefix[64] - zero_prefix[k + 1]) + (k < 63 ? lambda * eob : 0);
    if (cost < end_best) end_best = cost, last = k;
  }
  for (int k = 1; k < 64; ++k) out[kZigzag[k]] = 0;
  for (int k = last; k > 0; k = from[k]) out[kZigzag[k]] = static_cast<std::int16_t>(choice[k]);
}

}  // namespace vorlin::imaging::jpeg
