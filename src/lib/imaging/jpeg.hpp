#pragma once
// JPEG on libjpeg-turbo: re-encoding at a quality with trellis
// quantisation, progressive scans chosen for size and optimised Huffman
// tables, a lossless coefficient transcode, the ICC profile kept and the
// EXIF orientation honoured.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging::jpeg {

// The picture upright (EXIF orientation applied) as one RGBA8 frame.
CResult<Picture> decode(std::string_view bytes);

// Writes a picture from any format into this one: the first frame,
// transparency flattened onto white.
CResult<std::string> encode(const Picture& picture, const CompressionParameters& params);

// Re-encodes a JPEG smaller; with `jpeg_optimize` the coefficients are
// transcoded losslessly instead.
CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params);

// Upright pixels in the file's own layout: L8 for grayscale, Rgb8 otherwise.
vorlin::Result<Raster> decode_raster(std::string_view bytes);

// Width and height as a viewer shows them: the frame header's, swapped
// when the EXIF orientation turns the picture a quarter (5-8).
vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f);

// The orientation (1-8) of an EXIF block (the APP1 payload starting with
// "Exif\0\0"); 1 when it has none or cannot be read.
int exif_orientation(std::string_view app1);

}  // namespace vorlin::imaging::jpeg
