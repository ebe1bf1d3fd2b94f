#pragma once
// The lossless PNG writer: smallest colour type and bit depth that keep
// every pixel, row filters chosen by trial, deflate by libdeflate or Zopfli,
// and only the chunks that change how the picture looks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging::png {

// Pixels as the optimiser takes them: RGBA with 8 or 16 bits a sample
// (16-bit samples big-endian, as PNG stores them).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 8;
  std::vector<std::uint8_t> rgba;
};

// The same pixels read where they lie, so a picture that another format
// decoded is not copied: width * height * 4 samples.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 8;
  const std::uint8_t* rgba = nullptr;
};

// A palette picture: one index a pixel, row by row, into RGBA8 entries.
struct IndexedView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::array<std::uint8_t, 4>* palette = nullptr;
  std::size_t palette_size = 0;           // 1-256
  const std::uint8_t* indices = nullptr;  // each below palette_size
};

// The chunks that change how the picture is shown.
struct ColourChunks {
  std::string icc;       // uncompressed profile; empty when none
  std::string icc_name;  // its PNG name
  std::optional<std::uint8_t> srgb;
  std::optional<std::uint32_t> gama;
  std::optional<std::array<std::uint32_t, 8>> chrm;
};

struct OptimizeOptions {
  std::uint8_t level = 3;  // 0-6: more trials and stronger deflate as it rises
  bool zopfli = false;
};

// A complete PNG file whose decoded pixels equal `image`'s. Fails only when
// the deflater does.
vorlin::Result<std::string> optimize(const ImageView& image, const ColourChunks& chunks,
                                     const OptimizeOptions& options);
vorlin::Result<std::string> optimize(const Image& image, const ColourChunks& chunks, const OptimizeOptions& options);

// The same for a palette picture, as the quantiser leaves it: its entries
// are sorted and merged as the writer likes them, and unused ones dropped.
// Fails when an index lies outside the palette.
vorlin::Result<std::string> optimize_indexed(const IndexedView& image, const ColourChunks& chunks,
                                             const OptimizeOptions& options);

// A quick PNG of a raster in its own layout (no colour reduction, one
// filter pass), as the resize step writes its intermediate.
vorlin::Result<std::string> encode_raster(const Raster& raster);

}  // namespace vorlin::imaging::png
