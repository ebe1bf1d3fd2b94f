#include "lib/imaging/quantize.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <libimagequant.h>

#ifdef VORLIN_HAVE_OPENMP
#include <omp.h>
#endif

namespace vorlin::imaging {

namespace {
struct AttrFree { void operator()(liq_attr* a) const { liq_attr_destroy(a); } };
struct ImageFree { void operator()(liq_image* i) const { liq_image_destroy(i); } };
struct ResultFree { void operator()(liq_result* r) const { liq_result_destroy(r); } };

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
    case LIQ_QUALITY_TOO_LOW: return "the quality cannot be reached";
    case LIQ_VALUE_OUT_OF_RANGE: return "a setting is out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
    default: return "error " + std::to_string(int(e));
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
  if (liq_error e = liq_set_quality(attr.get(), 0, q); e != LIQ_OK) return vorlin::err("palette quantisation failed: " + reason(e));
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
  for (unsigned i = 0; i < pal->count; ++i) out.palette.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
  return out;
}

}  // namespace vorlin::imaging
