#pragma once
// The one face of the image library, the one the image command calls: an
// image loaded from a file, its operations (resize, re-encode in its own
// format, convert into another) and saving. Loading by name serves the
// resize and the dimensions; the re-encode and the conversion tell a file's
// format from its content, never from its name. What differs by format
// comes from the format table (formats.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/imaging/formats.hpp"

namespace vorlin::imaging {

// ---- Loading and saving by name ----------------------------------------------

// The format a file name's extension names, letter case ignored; the
// content is not looked at. Fails for a missing or unknown extension.
Result<OutputImageFormat> format_from_path(const std::filesystem::path& path);

// Reads and decodes the file (its first frame, in its own pixel layout)
// as the format its extension names.
Result<Raster> load_raster(const std::filesystem::path& path);

// Writes the raster as PNG through an 8 KiB buffered writer.
Result<void> save_png(const Raster& image, const std::filesystem::path& path);

// Width and height from the header alone, through an 8 KiB buffer, as a
// viewer shows the picture (a JPEG's EXIF orientation and a TIFF's
// Orientation tag count), which is also the size that load_raster()
// decodes to. Opening failures answer the system's error text.
Result<ImageDimensions> header_dimensions(const std::filesystem::path& path);

// get_image_dimension's body: "Image does not exist in the given path."
// when the path has no metadata, then the header dimensions.
Result<ImageDimensions> read_image_dimensions(std::string_view path_text);

// A picture as a job holds it while it resizes: the still first frame in
// its file's own pixel layout, or every frame of an animation with its
// delay and the loop count.
class Image {
 public:
  // Decoded as the format the file's extension names: every frame when the
  // format animates and the file holds more than one, else the first.
  static Result<Image> load(const std::filesystem::path& path);

  bool animated() const { return std::holds_alternative<Picture>(pixels_); }

  // Exactly width x height pixels with the Lanczos3 filter, every frame.
  Result<Image> resized(std::uint32_t width, std::uint32_t height) const;

  // What save() writes: an animation as lossless WebP (little effort spent
  // on its size), a still picture as PNG; the form in which a resized
  // picture waits for its encoder.
  OutputImageFormat saved_format() const { return animated() ? OutputImageFormat::WebP : OutputImageFormat::Png; }
  Result<void> save(const std::filesystem::path& path) const;

 private:
  explicit Image(std::variant<Raster, Picture> pixels) : pixels_(std::move(pixels)) {}
  std::variant<Raster, Picture> pixels_;
};

// ---- The operations, by content ----------------------------------------------

// Validates the settings, reads `input`, re-encodes it in its own format
// and writes `output`.
CResult<void> compress(const std::filesystem::path& input, const std::filesystem::path& output,
                       const CompressionParameters& params);

// Reads `input`, re-encodes it as `target` with the settings and writes
// `output` (created or truncated). Refuses an input already in `target`.
CResult<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                      const CompressionParameters& params, OutputImageFormat target);

// Writes `input` (holding `from`) as `to`: re-encoded when the two formats
// agree, converted otherwise.
CResult<void> encode_as(const std::filesystem::path& input, OutputImageFormat from, const std::filesystem::path& output,
                        const CompressionParameters& params, OutputImageFormat to);

// The in-memory halves of both operations.
CResult<std::string> compress_bytes(std::string_view bytes, OutputImageFormat format,
                                    const CompressionParameters& params);
CResult<std::string> convert_bytes(std::string_view bytes, OutputImageFormat source, OutputImageFormat target,
                                   const CompressionParameters& params);

}  // namespace vorlin::imaging
