#pragma once
// Failures and limits that more than one format module shares.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// Decoding keeps every composited frame in memory; beyond this many bytes
// of frames a file is refused rather than exhausting the machine.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 31;

// What is wrong with a picture handed to the encoder of an animating
// format, or success: "Picture has no pixels to write as <format>"
// (`emptyCode`) when it has no size or no frame, "Picture is too large for
// <format> (at most <maxSide> pixels per side)" (`tooLargeCode`), and
// "Picture frame has the wrong size" (`emptyCode`) when a frame's buffer
// does not cover the canvas.
CResult<void> check_picture_to_write(const Picture& pic, std::string_view format, std::uint32_t maxSide,
                                     ErrorCode emptyCode, ErrorCode tooLargeCode);

}  // namespace vorlin::imaging
