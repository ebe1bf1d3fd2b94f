#pragma once
// The window icon's pixels: the 32 x 32 picture of the program's icon files
// (data/icons/32x32.png), decoded when the program is built.

#include <cstdint>

namespace vorlin::config {

inline constexpr std::uint32_t kWindowIconSide = 32;

// RGBA, 4 bytes per pixel, rows from the top.
extern const std::uint8_t kWindowIconRgba[kWindowIconSide * kWindowIconSide * 4];

}  // namespace vorlin::config
