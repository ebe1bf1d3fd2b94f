#pragma once
// PNG: palette quantisation below quality 100, then the lossless optimiser.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging::png {

// Every frame composited onto the full canvas as RGBA8.
CResult<Picture> decode(std::string_view bytes);

// Writes a picture from any format into this one. Given the picture to
// keep, the lossy path frees its pixels once they are quantised.
CResult<std::string> encode(const Picture& picture, const CompressionParameters& params);
CResult<std::string> encode(Picture&& picture, const CompressionParameters& params);

// Writes pixels in their own layout with the settings: 16-bit samples stay
// 16-bit on the lossless path (the lossy one quantises to 8 bits). `icc`
// may be empty.
CResult<std::string> encode_raster(const Raster& raster, const std::string& icc, const CompressionParameters& params);

// Re-encodes a file of this format smaller.
CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params);

// The first frame in the file's own pixel layout.
vorlin::Result<Raster> decode_raster(std::string_view bytes);

// Width and height from the header alone.
vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f);

}  // namespace vorlin::imaging::png
