#pragma once
// The two operations of the image-compression library: re-encoding a file
// in its own format, and converting it into another. Both tell the input's
// format from its content.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// Validates the settings, reads `input`, re-encodes it in its own format
// and writes `output`.
CResult<void> compress(const std::filesystem::path& input, const std::filesystem::path& output,
                      const CompressionParameters& params);

// Reads `input`, re-encodes it as `target` with the settings and writes
// `output` (created or truncated). Refuses an input already in `target`.
CResult<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                     const CompressionParameters& params, OutputImageFormat target);

// The in-memory halves of both operations.
CResult<std::string> compress_bytes(std::string_view bytes, OutputImageFormat format, const CompressionParameters& params);
CResult<std::string> convert_bytes(std::string_view bytes, OutputImageFormat source, OutputImageFormat target,
                                   const CompressionParameters& params);

}  // namespace vorlin::imaging
