#pragma once
// Palette quantisation on libimagequant, shared by the formats that write
// palettes.

#include <array>
#include <cstdint>
#include <vector>

#include "lib/common/result.hpp"

namespace vorlin::imaging {

struct Quantized {
  std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA entries, at most max_colors
  std::vector<std::uint8_t> indices;                 // one per pixel, row by row
};

// Reduces an RGBA8 picture to a palette at `quality` (0-100, as pngquant's
// upper bound), dithered at `dither` (0-1). Fails with libimagequant's
// reason.
vorlin::Result<Quantized> quantize_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t quality, float dither = 1.0f, int max_colors = 256);

using PaletteRgb = std::array<std::uint8_t, 3>;

// Maps an RGBA8 picture onto a palette already chosen: a pixel with alpha
// below 128 takes `transparent`, every other pixel the nearest entry (by
// squared RGB distance) other than `transparent`, its error spread to the
// pixels not yet mapped at `dither` (0 none, 1 full Floyd-Steinberg). With
// `refine`, the entries first move to the mean colour of the pixels
// nearest to them, once, and `palette` is updated. `transparent` is -1
// when the picture has no hidden pixel; at most 256 entries are used.
std::vector<std::uint8_t> remap_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                     std::vector<PaletteRgb>& palette, int transparent, float dither, bool refine);

}  // namespace vorlin::imaging
