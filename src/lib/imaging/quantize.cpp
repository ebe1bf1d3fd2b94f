#include "lib/imaging/quantize.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <libimagequant.h>

#ifdef VORLIN_HAVE_OPENMP
#include <omp.h>
#endif

namespace vorlin::imaging {

namespace {
struct AttrFree {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageFree {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultFree {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// OpenMP's team size for this thread set to one while it lives.
struct OneThread {
#ifdef VORLIN_HAVE_OPENMP
  int before = omp_get_max_threads();
  OneThread() { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(before); }
#endif
};

std::string reason(liq_error e) {
  switch (e) {
    case LIQ_QUALITY_TOO_LOW:
      return "the quality cannot be reached";
    case LIQ_VALUE_OUT_OF_RANGE:
      return "a setting is out of range";
    case LIQ_OUT_OF_MEMORY:
      return "out of memory";
    case LIQ_ABORTED:
      return "aborted";
    case LIQ_BUFFER_TOO_SMALL:
      return "buffer too small";
    case LIQ_INVALID_POINTER:
      return "invalid pointer";
    case LIQ_UNSUPPORTED:
      return "unsupported";
    default:
      return "error " + std::to_string(int(e));
  }
}
}  // namespace

vorlin::Result<Quantized> quantize_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t quality, float dither, int max_colors) {
  // libimagequant on one thread. Its parallel parts are short and its
  // threads spin while they wait: measured on photographs of 1 to 16
  // megapixels, eight threads were no faster than one on a lightly loaded
  // machine and several times slower on a busy one, and their spinning took
  // the cores the deflater wants next. Only the calling thread's count is
  // set, and only for this call; the optimiser's own workers use every core.
  [[maybe_unused]] OneThread one_thread;
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) return vorlin::err("palette quantisation failed: out of memory");
  const int q = static_cast<int>(std::min<std::uint32_t>(quality, 100));
  if (liq_error e = liq_set_quality(attr.get(), 0, q); e != LIQ_OK)
    return vorlin::err("palette quantisation failed: " + reason(e));
  if (liq_error e = liq_set_max_colors(attr.get(), std::clamp(max_colors, 2, 256)); e != LIQ_OK)
    return vorlin::err("palette quantisation failed: " + reason(e));
  std::unique_ptr<liq_image, ImageFree> img(
      liq_image_create_rgba(attr.get(), rgba, static_cast<int>(width), static_cast<int>(height), 0));
  if (!img) return vorlin::err("palette quantisation failed: the picture is not accepted");
  liq_result* raw = nullptr;
  if (liq_error e = liq_image_quantize(img.get(), attr.get(), &raw); e != LIQ_OK || !raw)
    return vorlin::err("palette quantisation failed: " + reason(e));
  std::unique_ptr<liq_result, ResultFree> res(raw);
  if (liq_error e = liq_set_dithering_level(res.get(), std::clamp(dither, 0.0f, 1.0f)); e != LIQ_OK)
    return vorlin::err("palette quantisation failed: " + reason(e));
  Quantized out;
  out.indices.resize(std::size_t(width) * height);
  if (liq_error e = liq_write_remapped_image(res.get(), img.get(), out.indices.data(), out.indices.size()); e != LIQ_OK)
    return vorlin::err("palette quantisation failed: " + reason(e));
  const liq_palette* pal = liq_get_palette(res.get());
  for (unsigned i = 0; i < pal->count; ++i)
    out.palette.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
  return out;
}

namespace {

// The nearest palette entry to a colour, exactly, without comparing every
// entry: the colour cube is cut into 32 x 32 x 32 cells, and each cell,
// the first time a colour falls into it, lists the entries that can be
// nearest to some colour inside it (those no further from the cell than
// the furthest point of the entry nearest to all of it). Colours found
// lately are kept in a small cache, since pictures repeat their colours.
class NearestColour {
 public:
  NearestColour(const std::vector<PaletteRgb>& palette, int skip) : palette_(palette), skip_(skip) {
    start_.assign(kCells, -1);
    count_.assign(kCells, 0);
    // Empty: key 0 everywhere but in key 0's own slot, which holds key 1
    // (which belongs to another slot), so nothing matches by chance.
    cache_.fill(0);
    cache_[slot(0)] = std::uint32_t{1} << 8;
  }

  int find(int r, int g, int b) {
    const std::uint32_t key = static_cast<std::uint32_t>(r | g << 8 | b << 16);
    std::uint32_t& cached = cache_[slot(key)];
    if ((cached >> 8) == key) return static_cast<int>(cached & 0xff);
    const int cell = (r >> kShift) | (g >> kShift) << kBits | (b >> kShift) << (2 * kBits);
    if (start_[cell] < 0) fill(cell);
    const std::uint32_t* c = candidates_.data() + start_[cell];
    // Distance and index in one word: the smallest is the nearest entry,
    // the lowest index between equals.
    std::uint32_t best = 0xffffffffu;
    for (int k = 0, n = count_[cell]; k < n; ++k) {
      const std::uint32_t e = c[k];
      const int dr = r - static_cast<int>(e & 0xff), dg = g - static_cast<int>((e >> 8) & 0xff),
                db = b - static_cast<int>((e >> 16) & 0xff);
      best = std::min(best, static_cast<std::uint32_t>(dr * dr + dg * dg + db * db) << 8 | (e >> 24));
    }
    cached = key << 8 | (best & 0xff);
    return static_cast<int>(best & 0xff);
  }

 private:
  static constexpr int kBits = 5;
  static constexpr int kShift = 8 - kBits;
  static constexpr int kCells = 1 << (3 * kBits);
  static constexpr int kCacheBits = 12;

 public:
  static constexpr std::size_t slot(std::uint32_t key) { return (key * 2654435761u) >> (32 - kCacheBits); }

 private:
  void fill(int cell) {
    constexpr int kMask = (1 << kBits) - 1;
    const int lo[3] = {(cell & kMask) << kShift, ((cell >> kBits) & kMask) << kShift, (cell >> (2 * kBits)) << kShift};
    const int span = (1 << kShift) - 1;
    const int n = std::min(static_cast<int>(palette_.size()), 256);  // indices are bytes
    std::array<int, 256> near{};
    int bound = std::numeric_limits<int>::max();
    for (int e = 0; e < n; ++e) {
      if (e == skip_) continue;
      int dmin = 0, dmax = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int v = palette_[e][ch], a = lo[ch], b = lo[ch] + span;
        const int out = v < a ? a - v : v > b ? v - b : 0;
        const int far = std::max(std::abs(v - a), std::abs(v - b));
        dmin += out * out;
        dmax += far * far;
      }
      near[e] = dmin;
      bound = std::min(bound, dmax);
    }
    start_[cell] = static_cast<std::int32_t>(candidates_.size());
    for (int e = 0; e < n; ++e) {
      if (e == skip_ || near[e] > bound) continue;
      const PaletteRgb& p = palette_[e];
      candidates_.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(e) << 24);
    }
    if (candidates_.size() == static_cast<std::size_t>(start_[cell])) candidates_.push_back(0);  // no usable entry
    count_[cell] = static_cast<std::uint16_t>(candidates_.size() - start_[cell]);
  }

  const std::vector<PaletteRgb>& palette_;
  const int skip_;
  std::vector<std::int32_t> start_;
  std::vector<std::uint16_t> count_;
  std::vector<std::uint32_t> candidates_;             // colour in the low three bytes, index in the top one
  std::array<std::uint32_t, 1 << kCacheBits> cache_;  // colour key above the index
};

static_assert(NearestColour::slot(0) != NearestColour::slot(1));

int squared(int r, int g, int b) { return r * r + g * g + b * b; }

}  // namespace

std::vector<std::uint8_t> remap_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                     std::vector<PaletteRgb>& palette, int transparent, float dither, bool refine) {
  const std::size_t n = std::size_t(width) * height;
  std::vector<std::uint8_t> out(n, static_cast<std::uint8_t>(std::max(transparent, 0)));
  if (palette.empty() || n == 0) return out;
  // The undithered mapping: what the palette is refined by, and how far
  // it is from the picture on average, which bounds the error spread.
  double sum_sq = 0;
  std::size_t opaque = 0;
  {
    NearestColour nearest(palette, transparent);
    std::vector<std::array<std::uint64_t, 4>> mean(refine ? palette.size() : 0);
    const std::size_t step = refine ? 1 : 16;  // the error alone is well estimated from a sample
    for (std::size_t i = 0; i < n; i += step) {
      const std::uint8_t* p = rgba + i * 4;
      if (p[3] < 128) continue;
      const int k = nearest.find(p[0], p[1], p[2]);
      const PaletteRgb& c = palette[k];
      sum_sq += squared(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
      ++opaque;
      if (refine) {
        mean[k][0] += p[0];
        mean[k][1] += p[1];
        mean[k][2] += p[2];
        ++mean[k][3];
      }
    }
    for (std::size_t k = 0; k < mean.size(); ++k) {
      if (mean[k][3] == 0 || static_cast<int>(k) == transparent) continue;
      for (int ch = 0; ch < 3; ++ch)
        palette[k][ch] = static_cast<std::uint8_t>((mean[k][ch] + mean[k][3] / 2) / mean[k][3]);
    }
  }
  NearestColour nearest(palette, transparent);
  const float level = std::clamp(dither, 0.0f, 1.0f);
  if (level <= 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = rgba + i * 4;
      if (p[3] >= 128) out[i] = static_cast<std::uint8_t>(nearest.find(p[0], p[1], p[2]));
    }
    return out;
  }
  // Floyd-Steinberg, rows in alternating directions. An error far above
  // the palette's average is spread only in part, so a lone stray colour
  // does not streak across calm areas; an error too small to see is not
  // spread at all, which keeps flat areas flat.
  const int max_error = std::max(16, static_cast<int>(2.4 * (opaque ? sum_sq / double(opaque) : 0)));
  const int scale = static_cast<int>(level * 256 + 0.5f);
  const std::size_t w = width;
  std::vector<int> rows(2 * (w + 2) * 3, 0);  // errors in sixteenths, one padded row for this row and the next
  int* cur = rows.data();
  int* next = rows.data() + (w + 2) * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(next, next + (w + 2) * 3, 0);
    const bool forward = y % 2 == 0;
    const int dir = forward ? 1 : -1;
    for (std::size_t s = 0; s < w; ++s) {
      const std::size_t x = forward ? s : w - 1 - s;
      const std::size_t i = y * w + x;
      const std::uint8_t* p = rgba + i * 4;
      if (p[3] < 128) continue;
      int* e = cur + (x + 1) * 3;
      int add[3] = {e[0] * scale / 4096, e[1] * scale / 4096, e[2] * scale / 4096};
      int v[3] = {p[0], p[1], p[2]};
      const int incoming = squared(add[0], add[1], add[2]);
      if (incoming >= 2) {
        for (int ch = 0; ch < 3; ++ch) {
          if (incoming > max_error) add[ch] = add[ch] * 4 / 5;
          v[ch] = std::clamp(v[ch] + add[ch], 0, 255);
        }
      }
      const int k = nearest.find(v[0], v[1], v[2]);
      out[i] = static_cast<std::uint8_t>(k);
      int d[3] = {v[0] - palette[k][0], v[1] - palette[k][1], v[2] - palette[k][2]};
      if (squared(d[0], d[1], d[2]) > max_error) {
        for (int& c : d) c = c * 3 / 4;
      }
      int* ahead = cur + (x + 1 + dir) * 3;
      int* below_behind = next + (x + 1 - dir) * 3;
      int* below = next + (x + 1) * 3;
      int* below_ahead = next + (x + 1 + dir) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        ahead[ch] += d[ch] * 7;
        below_behind[ch] += d[ch] * 3;
        below[ch] += d[ch] * 5;
        below_ahead[ch] += d[ch];
      }
    }
    std::swap(cur, next);
  }
  return out;
}

}  // namespace vorlin::imaging
