#pragma once
// Small pixel-buffer operations that more than one format needs.

#include <cstdint>
#include <vector>

#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// The pixels turned as an orientation code says (1-8, the codes that
// JPEG's EXIF tag and TIFF's Orientation tag share), so they look upright
// without the tag. `bpp` is bytes per pixel. Values outside 2-8 leave the
// pixels as they are, without a copy when they are moved in. Width and
// height are updated.
std::vector<std::uint8_t> apply_orientation(std::vector<std::uint8_t> px, std::uint32_t& width, std::uint32_t& height,
                                            std::size_t bpp, int orientation);

// True when some pixel of the RGBA8 buffer is not fully opaque.
bool rgba_has_alpha(const std::vector<std::uint8_t>& rgba);

// Composites RGBA8 onto white and drops the alpha: RGB8 out.
std::vector<std::uint8_t> flatten_on_white(const std::vector<std::uint8_t>& rgba);

// A still picture of the first frame of `p` (conversions into formats that
// cannot animate, or that keep one frame).
Picture first_frame(const Picture& p);

}  // namespace vorlin::imaging
