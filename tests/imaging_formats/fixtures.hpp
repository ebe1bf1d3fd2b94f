#pragma once
// Pictures for the format tests, made at test time with Pillow, and the
// reference tools that check what the library writes.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/imaging/types.hpp"

namespace vorlin::test::imaging {

// The folder holding the generated files (made once per test run):
//   anim.gif      4 frames 64x48, delays 100/200/300/400 ms, loop count 3,
//                 transparency and restore-to-background disposal
//   photo.gif     one 160x120 frame of many colours
//   still.webp    160x120 lossy, opaque;  alpha.webp  96x64 with alpha
//   anim.webp     3 frames 64x48, 120 ms each, loop count 2
//   rgb.tif       160x120 RGB;  rgba.tif  64x48 RGBA with half transparency
//   gray16.tif    64x48 16-bit gray;  pages.tif  three RGB pages
//   float.tif     32-bit floating-point gray
const std::filesystem::path& fixtures();

std::string fixture(const std::string& name);

struct ToolRun {
  bool ok = false;
  std::string out;  // standard output followed by standard error
};

// Runs a program with arguments and collects its output.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args);

// Writes bytes to a file in the fixtures folder and returns its path.
std::filesystem::path write_temp(const std::string& name, const std::string& bytes);

// Largest difference of any sample between two frames of equal size.
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// Damaged forms of a file: cut at several points, and with everything
// after the first bytes overwritten with junk.
std::vector<std::pair<std::string, std::string>> damaged_forms(const std::string& bytes);

}  // namespace vorlin::test::imaging
