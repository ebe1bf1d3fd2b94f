/*
 * Checks a picture before an animating format encodes it: an empty canvas or frame list first,
 * then the side limit, then each frame's buffer length.
 */
#include "lib/imaging/errors.hpp"

#include <string>

namespace vorlin::imaging {

CResult<void> check_picture_to_write(const Picture& pic, std::string_view format, std::uint32_t maxSide,
                                     ErrorCode emptyCode, ErrorCode tooLargeCode) {
  if (pic.width == 0 || pic.height == 0 || pic.frames.empty()) {
    return CompressionError{"Picture has no pixels to write as " + std::string(format), emptyCode};
  }
  if (pic.width > maxSide || pic.height > maxSide) {
    return CompressionError{"Picture is too large for " + std::string(format) + " (at most " + std::to_string(maxSide) +
                                " pixels per side)",
                            tooLargeCode};
  }
  // Width is widened to size_t before multiplying; at four bytes per RGBA8 pixel, a 3x2 canvas
  // needs 24 bytes in every frame.
  const std::size_t bytes = static_cast<std::size_t>(pic.width) * pic.height * 4;
  for (const Frame& f : pic.frames) {
    if (f.rgba.size() != bytes) return CompressionError{"Picture frame has the wrong size", emptyCode};
  }
  return {};
}

}  // namespace vorlin::imaging
