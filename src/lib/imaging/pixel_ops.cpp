/*
 * Shared helpers for tightly packed pixel buffers: reorienting by an orientation code, testing
 * RGBA8 alpha and flattening it, and cutting a Picture down to its first frame.
 */
#include "lib/imaging/pixel_ops.hpp"

#include <cstring>

namespace vorlin::imaging {

std::vector<std::uint8_t> apply_orientation(std::vector<std::uint8_t> px, std::uint32_t& width, std::uint32_t& height,
                                            std::size_t bpp, int orientation) {
  if (orientation < 2 || orientation > 8) return px;
  const std::size_t w = width, h = height;
  const bool swap = orientation >= 5;
  // Codes 5 to 8 swap the axes, so a 4 x 2 picture comes out 2 x 4. Each output pixel is fetched
  // from its source position. With code 6, w=4 and h=2, output (0,0) reads source (0,1), the
  // bottom-left pixel, as a clockwise turn needs. `px` must hold width*height*bpp bytes.
  const std::size_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<std::uint8_t> out(ow * oh * bpp);
  for (std::size_t oy = 0; oy < oh; ++oy) {
    for (std::size_t ox = 0; ox < ow; ++ox) {
      std::size_t sx = 0, sy = 0;
      switch (orientation) {
        case 2:
          sx = w - 1 - ox;
          sy = oy;
          break;  // mirrored
        case 3:
          sx = w - 1 - ox;
          sy = h - 1 - oy;
          break;  // upside down
        case 4:
          sx = ox;
          sy = h - 1 - oy;
          break;  // mirrored vertically
        case 5:
          sx = oy;
          sy = ox;
          break;  // transposed
        case 6:
          sx = oy;
          sy = h - 1 - ox;
          break;  // turned 90 clockwise
        case 7:
          sx = w - 1 - oy;
          sy = h - 1 - ox;
          break;  // transversed
        case 8:
          sx = w - 1 - oy;
          sy = ox;
          break;  // turned 90 anticlockwise
      }
      std::memcpy(&out[(oy * ow + ox) * bpp], &px[(sy * w + sx) * bpp], bpp);
    }
  }
  width = static_cast<std::uint32_t>(ow);
  height = static_cast<std::uint32_t>(oh);
  return out;
}

bool rgba_has_alpha(const std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return true;
  return false;
}

std::vector<std::uint8_t> flatten_on_white(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
  // Each channel is (c*a + 255*(255-a) + 127)/255, which rounds to nearest. For example, a=128
  // over black gives (0 + 32385 + 127)/255 = 127. A trailing partial pixel is ignored.
  for (std::size_t i = 0, o = 0; i + 3 < rgba.size(); i += 4, o += 3) {
    const unsigned a = rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 255u * (255u - a) + 127u) / 255u);
  }
  return rgb;
}

Picture first_frame(const Picture& p) {
  Picture out;
  out.width = p.width;
  out.height = p.height;
  out.icc = p.icc;
  if (!p.frames.empty()) {
    out.frames.push_back(p.frames.front());
    // The still copy has no delay, and has_alpha is recomputed from this frame's pixels alone;
    // with no frames the result has no frames either.
    out.frames.back().delay_ms = 0;
    out.has_alpha = rgba_has_alpha(out.frames.back().rgba);
  }
  return out;
}

}  // namespace vorlin::imaging
