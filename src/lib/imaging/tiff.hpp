#pragma once
// TIFF: deflate with the horizontal predictor.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging::tiff {

// Every frame composited onto the full canvas as RGBA8.
CResult<Picture> decode(std::string_view bytes);

// Writes a picture from any format into this one.
CResult<std::string> encode(const Picture& picture, const CompressionParameters& params);

// Writes pixels in their own layout, 16-bit samples staying 16-bit: what a
// deep picture from another format becomes. `icc` may be empty.
CResult<std::string> encode_raster(const Raster& raster, const std::string& icc, const CompressionParameters& params);

// True when decode_raster() gives 16-bit samples: the first page is gray or
// RGB of 16 bits a sample that is read as stored.
bool has_deep_samples(std::string_view bytes);

// The first page's ICC profile; empty when it has none.
std::string icc_profile(std::string_view bytes);

// Re-encodes a file of this format smaller.
CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params);

// The first frame in the file's own pixel layout.
vorlin::Result<Raster> decode_raster(std::string_view bytes);

// Width and height from the header alone.
vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f);

}  // namespace vorlin::imaging::tiff
