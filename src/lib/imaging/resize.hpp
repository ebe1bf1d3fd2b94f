#pragma once
// Exact Lanczos3 resizing of a still picture in its own pixel layout, and
// of every frame of an animation.

#include <cstdint>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// Exactly width x height pixels with the Lanczos3 filter, aspect ratio not
// kept, pixel layout kept.
Result<Raster> resize_exact(const Raster& image, std::uint32_t width, std::uint32_t height);

// Each frame resized as resize_exact() does; delays and loop count kept.
Result<Picture> resize_frames(const Picture& animation, std::uint32_t width, std::uint32_t height);

}  // namespace vorlin::imaging
