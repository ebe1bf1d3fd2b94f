#pragma once
// The image commands: compress_image with its fallback chain, and
// get_image_dimension, plus the four helpers that turn the command's
// arguments into the image library's settings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/imaging/formats.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::commands {

inline constexpr std::uint8_t DEFAULT_IMAGE_QUALITY = 75;
inline constexpr std::uint8_t LOSSLESS_IMAGE_QUALITY = 100;
inline constexpr std::uint8_t PNG_OPTIMIZATION_LEVEL = 3;
inline constexpr std::uint8_t FALLBACK_QUALITY_THRESHOLD = 50;
inline constexpr float FALLBACK_QUALITY_FACTOR = 0.6f;
inline constexpr std::uint8_t FALLBACK_QUALITY_FLOOR = 20;
inline constexpr std::size_t IMAGE_ID_LENGTH = 10;

// The settings of both library operations for a quality and a target
// extension (the same record for every extension).
imaging::CompressionParameters build_compression_parameters(std::uint8_t quality, std::string_view extension);

// Lower-cased with full Unicode case mapping; "jpg" and "jpeg" become
// "jpeg", "tif" and "tiff" become "tiff".
std::string normalize_image_extension(std::string_view extension);

// The library's format code of a target extension, or "Unsupported image
// format: " and the lower-cased extension.
Result<imaging::OutputImageFormat> output_format_for_extension(std::string_view extension);

// True when the normalised extensions differ.
bool needs_format_conversion(std::string_view source_extension, std::string_view target_extension);

// Full Unicode lower-casing of a UTF-8 text.
std::string unicode_lower(std::string_view text);

// Re-encodes or converts one image into the cache folder, resizing it
// first when asked, with the fallback chain when the result is not smaller.
Result<ImageCompressionResult> compress_image(const app::AppHandlePtr& app, CompressImageRequest req);

namespace detail {
// Moves a smaller fallback file onto the result and answers its size; when
// the move fails, removes the fallback file and answers `first_size`, the
// size of what the result still holds.
std::uint64_t adopt_fallback(const std::filesystem::path& from, const std::filesystem::path& output,
                             std::uint64_t fallback_size, std::uint64_t first_size);
}  // namespace detail

// The pixel size of an image from its header.
Result<ImageDimensions> get_image_dimension(std::string imagePath);

}  // namespace vorlin::commands
