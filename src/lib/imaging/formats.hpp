#pragma once
// The one table of the image formats: a row per format with its names and
// extensions, its content sniffer, its codec's entry points, what it can
// carry, its MIME type and what the page offers of it. Every list of
// formats and every choice by format in the library, the image command and
// the page (through its generated ui/src/commands/imageFormats.ts) reads
// this table; a new format is a row here and its own codec file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// Format codes, as the convert operation takes them and content detection
// reports them (5: not a format we read). A new format takes the next free
// number.
enum class OutputImageFormat : std::uint32_t { Jpeg = 0, Png = 1, Gif = 2, WebP = 3, Tiff = 4, Unknown = 5 };

// One choice of output format on the image pages.
struct PageChoice {
  std::string_view key;          // the page's name of the choice ("png-lossless")
  std::string_view label;        // on the compress-image page
  std::string_view list_label;   // in the batch page's select
  std::string_view description;  // under the label on the compress-image page
  std::string_view extension;    // the command's target extension
  std::uint8_t quality;          // the quality it always asks; 0: the one the user chose
  std::uint8_t order;            // its place among all formats' choices, from 0
  bool lossless;                 // a lossy source converted into it usually grows
};

struct ImageFormatInfo {
  OutputImageFormat format;
  // The command's own name of the format: what a target extension
  // normalises to.
  std::string_view name;
  // The target extensions the command takes, lower-case, the format's name
  // among them; a file with one of them is read as this format by name.
  std::vector<std::string_view> extensions;
  // Further extensions a file is read by name as this format with; the
  // command takes none of them as a target.
  std::vector<std::string_view> read_extensions;
  std::string_view mime;
  // True when the bytes start with the format's signature.
  bool (*sniff)(std::string_view bytes);

  // The codec: every frame composited as RGBA8; an encoder that takes the
  // picture may let its pixels go early; a re-encode of a file of this
  // format; the first frame in the file's own pixel layout; the width and
  // height from the header alone.
  CResult<Picture> (*decode)(std::string_view bytes);
  CResult<std::string> (*encode)(Picture&& picture, const CompressionParameters& params);
  CResult<std::string> (*compress)(std::string_view bytes, const CompressionParameters& params);
  Result<Raster> (*decode_raster)(std::string_view bytes);
  Result<std::pair<std::uint32_t, std::uint32_t>> (*header_dimensions)(std::FILE* f);

  bool animates;       // carries every frame of an animation; others keep the first
  bool keeps_profile;  // carries an ICC profile; into one that does not, pixels go to sRGB

  // The page: the label it names the format by, the extensions of the files
  // it offers to pick and takes from a drop, whether such a source is
  // usually lossy, and its output choices.
  std::string_view page_label;
  std::vector<std::string_view> page_extensions;
  bool lossy_source;
  std::vector<PageChoice> page_choices;
};

// Every format, in the order the page lists them.
const std::vector<ImageFormatInfo>& image_formats();

// The row of a format; none for Unknown.
const ImageFormatInfo* format_info(OutputImageFormat format);

// The format a target extension (lower-case) names; none for any other.
const ImageFormatInfo* format_for_extension(std::string_view extension);

// The format a file is read as by its name's extension (lower-case): a
// target extension or one of the read extensions; none for any other.
const ImageFormatInfo* format_for_file_extension(std::string_view extension);

// The MIME type of a file extension (lower-case) of an image format; empty
// for any other.
std::string_view image_mime_type(std::string_view extension);

}  // namespace vorlin::imaging
