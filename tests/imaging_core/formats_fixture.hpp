/*
 * Shared setup for the Formats tests. params_for turns one quality number into the compression
 * settings that compress and convert read. The Formats fixture makes its two source pictures with
 * ffmpeg on first use, in a temporary folder that belongs to that one test.
 */
#pragma once
// The settings and the pictures that the tests of both library operations
// start from.

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::test::img {

inline vorlin::imaging::CompressionParameters params_for(std::uint32_t q) {
  vorlin::imaging::CompressionParameters p;
  p.jpeg_quality = p.gif_quality = p.webp_quality = q;
  // JPEG, GIF and WebP take q unchanged, so values out of range still reach validation. PNG
  // quality is capped at 100, and any q of 100 or more means lossless. For example, q = 255 gives
  // png_quality 100 and lossless true.
  p.png_quality = q < 100 ? q : 100;
  p.lossless = q >= 100;
  return p;
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

class Formats : public ::testing::Test {
 protected:
  vorlin::test::TempDir dir;
  std::filesystem::path photo_jpg() {
    const std::filesystem::path p = dir / "photo.jpg";
    if (!std::filesystem::exists(p)) testsrc(p, 320, 240, "-q:v 2");
    return p;
  }
  std::filesystem::path photo_png() {
    const std::filesystem::path p = dir / "photo.png";
    if (!std::filesystem::exists(p)) testsrc(p, 200, 150);
    return p;
  }
};

}  // namespace vorlin::test::img
