/*
 * Resizes a raster with a separable Lanczos3 filter, keeping its sample type and channel layout.
 * resize_typed loads each row with colour premultiplied by alpha, runs a horizontal pass into a
 * float buffer of output width by input height, rounds and clamps that buffer to the sample range,
 * then runs a vertical pass and divides colour by the rounded alpha on the way back to integer
 * samples. kernel() precomputes, for one axis, each output's first input and normalised weights.
 * resize_exact checks sizes and buffer length and picks 8- or 16-bit samples; resize_frames runs
 * it over every RGBA8 frame of an animation.
 */
#include "lib/imaging/resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorlin::imaging {

namespace {

// Beyond this a resize would need more memory than a desktop can give.
constexpr std::uint64_t kMaxResizePixels = 1ull << 28;
// All frames of a resized animation are held at once.
constexpr std::uint64_t kMaxAnimationBytes = 1ull << 31;

// ---- Lanczos3 ----------------------------------------------------------------

double lanczos3(double x) {
  // The formula is 0/0 here; its limit is 1.
  if (x == 0.0) return 1.0;
  // Lanczos3 has no weight outside (-3, 3).
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = M_PI * x;
  // sinc(x) * sinc(x / 3) written out, which is zero at every nonzero integer.
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position, the first input sample and the normalised
// weights of the inputs it draws on; a wider kernel when shrinking, so every
// input pixel contributes.
struct Kernel {
  // Index of the first input each output reads, clamped to 0, so near the top or left edge the
  // window is cut short.
  std::vector<int> first;
  // One weight for each input from first onward; after normalising they sum to 1 unless every raw
  // weight was zero.
  std::vector<std::vector<float>> weights;
};

// Example, shrinking 1000 to 250: scale 4, the kernel is stretched 4 times, support 12; output 0
// is centred at 2.0, its window runs from int(-9.5) = -9, clamped to 0, up to but not including
// int(14.5) = 14, and input i gets lanczos3((i + 0.5 - 2) / 4).
Kernel kernel(std::uint32_t in, std::uint32_t out) {
  Kernel k;
  const double scale = double(in) / out;
  const double filterscale = std::max(scale, 1.0);
  const double support = 3.0 * filterscale;
  k.first.resize(out);
  k.weights.resize(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), static_cast<int>(in));
    std::vector<float>& w = k.weights[o];
    double sum = 0;
    std::vector<double> tmp;
    for (int i = lo; i < hi; ++i) {
      const double v = lanczos3((i - centre + 0.5) / filterscale);
      tmp.push_back(v);
      sum += v;
    }
    // Normalising keeps a flat area flat and makes up for windows cut at the border; a window
    // whose weights sum to zero gets zeros.
    for (double v : tmp) w.push_back(static_cast<float>(sum != 0 ? v / sum : 0));
    k.first[o] = lo;
  }
  return k;
}

int channels_of(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
      return 3;
    default:
      return 4;
  }
}
bool sixteen(PixelLayout l) {
  return l == PixelLayout::L16 || l == PixelLayout::La16 || l == PixelLayout::Rgb16 || l == PixelLayout::Rgba16;
}
int alpha_index(PixelLayout l) {
  switch (l) {
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 1;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
      return 3;
    default:
      return -1;
  }
}

// T is std::uint8_t or std::uint16_t to match the layout; all filtering is in float, ch samples a
// pixel, with alpha at index ai or none when ai is -1.
template <class T>
Raster resize_typed(const Raster& in, std::uint32_t ow, std::uint32_t oh) {
  const int ch = channels_of(in.layout);
  const int ai = alpha_index(in.layout);
  const float maxv = static_cast<float>(std::numeric_limits<T>::max());
  const std::size_t iw = in.width, ih = in.height;
  const T* src = reinterpret_cast<const T*>(in.data.data());

  // Colour is filtered premultiplied by its alpha, so fully transparent
  // pixels lend no colour to their neighbours.
  std::vector<float> line(iw * ch);
  // Example, 8-bit: red 200 with alpha 128 loads as 200 * 128 / 255, about 100.4; alpha itself
  // loads unchanged as 128.
  auto load = [&](std::size_t y, float* dst) {
    const T* row = src + y * iw * ch;
    for (std::size_t x = 0; x < iw; ++x) {
      const float a = ai >= 0 ? row[x * ch + ai] / maxv : 1.0f;
      for (int c = 0; c < ch; ++c) dst[x * ch + c] = c == ai ? float(row[x * ch + c]) : row[x * ch + c] * a;
    }
  };
  // Rows first, then columns.
  std::vector<float> rows;
  // Width of the buffer the vertical pass reads: ow once the horizontal pass has run, otherwise
  // the input width.
  std::size_t cw = iw;
  if (ow != iw) {
    const Kernel kx = kernel(in.width, ow);
    rows.assign(std::size_t(ow) * ih * ch, 0.0f);
    for (std::size_t y = 0; y < ih; ++y) {
      load(y, line.data());
      for (std::size_t x = 0; x < ow; ++x) {
        float* o = &rows[(y * ow + x) * ch];
        const std::vector<float>& w = kx.weights[x];
        // Weight k applies to input first + k; the window never passes the input width, since
        // kernel() caps it there.
        const float* s = &line[std::size_t(kx.first[x]) * ch];
        for (std::size_t k = 0; k < w.size(); ++k)
          for (int c = 0; c < ch; ++c) o[c] += w[k] * s[k * ch + c];
      }
    }
    // The first pass lands in the sample range, as an image between the
    // two passes would; overshoot of the kernel's lobes goes no further.
    for (float& v : rows) v = std::nearbyint(std::clamp(v, 0.0f, maxv));
    cw = ow;
  } else {
    // Width unchanged: the premultiplied rows are used as loaded, without the rounding the
    // horizontal pass applies.
    rows.resize(iw * ih * ch);
    for (std::size_t y = 0; y < ih; ++y) load(y, &rows[y * iw * ch]);
  }
  std::vector<float> cols;
  if (oh != ih) {
    const Kernel ky = kernel(in.height, oh);
    cols.assign(std::size_t(cw) * oh * ch, 0.0f);
    for (std::size_t y = 0; y < oh; ++y) {
      float* o = &cols[y * cw * ch];
      const std::vector<float>& w = ky.weights[y];
      for (std::size_t k = 0; k < w.size(); ++k) {
        // Output row y is the weighted sum of whole intermediate rows first + k, each cw * ch
        // samples long.
        const float* s = &rows[(ky.first[y] + k) * cw * ch];
        for (std::size_t i = 0; i < cw * ch; ++i) o[i] += w[k] * s[i];
      }
    }
  } else {
    // Height unchanged: the intermediate already is the result.
    cols.swap(rows);
  }
  Raster out;
  out.width = ow;
  out.height = oh;
  out.layout = in.layout;
  out.data.resize(std::size_t(ow) * oh * ch * sizeof(T));
  T* dst = reinterpret_cast<T*>(out.data.data());
  auto clampv = [&](float v) { return static_cast<T>(std::lround(std::clamp(v, 0.0f, maxv))); };
  for (std::size_t i = 0; i < std::size_t(ow) * oh; ++i) {
    const float* s = &cols[i * ch];
    if (ai < 0) {
      for (int c = 0; c < ch; ++c) dst[i * ch + c] = clampv(s[c]);
      continue;
    }
    // Alpha is rounded first and colour divided by that rounded value: 100.4 with alpha 128 gives
    // 100.4 / (128 / 255), about 200; a pixel whose alpha rounds to 0 gets colour 0.
    const T a = clampv(s[ai]);
    dst[i * ch + ai] = a;
    for (int c = 0; c < ch; ++c) {
      if (c == ai) continue;
      dst[i * ch + c] = a == 0 ? T(0) : clampv(s[c] / (a / maxv));
    }
  }
  return out;
}

}  // namespace

// Zero sizes are refused here, before kernel() would divide by an output size of zero.
Result<Raster> resize_exact(const Raster& image, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0)
    return err(ErrorKind::InvalidArgument, "cannot resize to or from an empty picture");
  // Caps both the result and the buffer between the passes (new width by old height) at 2^28
  // pixels; the products are taken in 64 bits so they cannot wrap.
  if (std::uint64_t(width) * height > kMaxResizePixels || std::uint64_t(width) * image.height > kMaxResizePixels)
    return err(ErrorKind::InvalidArgument,
               "cannot resize to " + std::to_string(width) + "x" + std::to_string(height) + " pixels: too large");
  // Bytes the layout needs: width * height * channels, doubled for 16-bit samples.
  const std::size_t expect =
      std::size_t(image.width) * image.height * channels_of(image.layout) * (sixteen(image.layout) ? 2 : 1);
  if (image.data.size() != expect)
    return err(ErrorKind::InvalidArgument, "the picture's pixel buffer does not match its size");
  if (sixteen(image.layout)) return resize_typed<std::uint16_t>(image, width, height);
  return resize_typed<std::uint8_t>(image, width, height);
}

// The limit counts every resized frame as RGBA8: at 1000 x 1000 a frame takes 4,000,000 bytes, so
// 536 frames fit under 2^31 bytes and 537 do not.
Result<Picture> resize_frames(const Picture& animation, std::uint32_t width, std::uint32_t height) {
  if (std::uint64_t(width) * height * 4 * animation.frames.size() > kMaxAnimationBytes)
    return err(ErrorKind::InvalidArgument, "cannot resize " + std::to_string(animation.frames.size()) + " frames to " +
                                               std::to_string(width) + "x" + std::to_string(height) +
                                               " pixels: too large");
  Picture out;
  out.width = width;
  out.height = height;
  out.loop_count = animation.loop_count;
  out.icc = animation.icc;
  // One Raster describes every frame (the animation's size, RGBA8) and takes each frame's pixels
  // in turn; a frame whose buffer does not match fails resize_exact's length check.
  Raster frame;
  frame.width = animation.width;
  frame.height = animation.height;
  frame.layout = PixelLayout::Rgba8;
  for (const Frame& f : animation.frames) {
    frame.data = f.rgba;
    auto resized = resize_exact(frame, width, height);
    // The first frame that fails ends the whole resize with its error.
    if (!resized) return std::move(resized).failure();
    out.frames.push_back(Frame{std::move(resized->data), f.delay_ms});
    const auto& px = out.frames.back().rgba;
    // has_alpha becomes true once any resized alpha byte is not 255; after that no frame is
    // scanned again.
    for (std::size_t i = 3; i < px.size() && !out.has_alpha; i += 4) out.has_alpha = px[i] != 255;
  }
  return out;
}

}  // namespace vorlin::imaging
