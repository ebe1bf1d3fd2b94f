#pragma once
// The LZW image data of one GIF frame, written by us rather than by giflib
// because the encoder chooses indices while it matches strings: a pixel
// that may show more than one index (a pixel left as it is shown can be
// the transparent index or its own colour; below full quality any colour
// close enough to the wanted one) takes whichever extends the string
// being matched, so the same picture needs fewer codes.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlin::imaging::gif {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// What each pixel of a frame's rectangle may become, row by row.
struct LzwPixels {
  std::size_t count = 0;
  const std::uint8_t* preferred = nullptr;    // the index it takes when nothing else is gained
  const std::int16_t* alternative = nullptr;  // another exact choice, -1 for none; may be null
  // Below full quality: any palette entry within the pixel's limit (a
  // squared RGB distance) of its wanted colour is a choice too, the
  // transparent index never. Null target: exact indices only.
  const Rgb* target = nullptr;
  const std::int32_t* limit = nullptr;
  const Rgb* palette = nullptr;
  int palette_size = 0;
  int transparent = -1;
  // When not 0: the encoder gives up once its code bytes exceed this many,
  // and the frame comes back without blocks.
  std::size_t budget = 0;
};

struct LzwFrame {
  int min_code_size = 2;
  std::string blocks;                // min code size, data sub-blocks, terminator
  std::vector<std::uint8_t> chosen;  // the index each pixel got
};

// Smallest LZW minimum code size that holds every index below `colours`.
int min_code_size_for(int colours);

// Encodes the pixels with the given minimum code size (2-8; every index a
// pixel may take must fit it). Tries a few ways of resetting the code
// table and keeps the shortest; no blocks when all of them went over the
// budget.
LzwFrame encode_lzw(const LzwPixels& px, int min_code_size);

}  // namespace vorlin::imaging::gif
