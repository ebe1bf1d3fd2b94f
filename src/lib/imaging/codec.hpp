#pragma once
// The codec face of the image library: files opened with the decoder that
// their name's extension chooses, header dimensions, exact Lanczos3
// resizing and PNG saving.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging::codec {

enum class Format { Jpeg, Png, Gif, WebP, Tiff };

// The decoder for a file name's extension, letter case ignored; the
// content is not looked at. Fails for a missing or unknown extension.
Result<Format> format_from_path(const std::filesystem::path& path);

// Reads and decodes the file (its first frame, in its own pixel layout)
// with the decoder the extension chooses.
Result<Raster> open(const std::filesystem::path& path);

// Width and height from the header alone, through an 8 KiB buffer, as a
// viewer shows the picture (a JPEG's EXIF orientation and a TIFF's
// Orientation tag count), which is also the size that open() decodes to.
// Opening failures answer the system's error text.
Result<ImageDimensions> header_dimensions(const std::filesystem::path& path);

// Exactly width x height pixels with the Lanczos3 filter, aspect ratio not
// kept, pixel layout kept.
Result<Raster> resize_exact(const Raster& image, std::uint32_t width, std::uint32_t height);

// Writes the raster as PNG through an 8 KiB buffered writer.
Result<void> save_png(const Raster& image, const std::filesystem::path& path);

// Every frame of a GIF or WebP animation, composited onto the full canvas,
// with its delay and the loop count; nothing when the file holds a single
// picture or the extension names another format. The decoder is chosen by
// the extension, as open() chooses it.
Result<std::optional<Picture>> open_animation(const std::filesystem::path& path);

// Each frame resized as resize_exact() does; delays and loop count kept.
Result<Picture> resize_frames(const Picture& animation, std::uint32_t width, std::uint32_t height);

// Writes the animation as lossless WebP through an 8 KiB buffered writer:
// the form in which a resized animation waits for its encoder.
Result<void> save_animation(const Picture& animation, const std::filesystem::path& path);

// get_image_dimension's body: "Image does not exist in the given path."
// when the path has no metadata, then the header dimensions.
Result<ImageDimensions> read_image_dimensions(std::string_view path_text);

}  // namespace vorlin::imaging::codec
