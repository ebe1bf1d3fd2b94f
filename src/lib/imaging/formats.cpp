/*
 * Builds the format table once and answers lookups over it by format code, target extension, file
 * extension and MIME type. Each lookup is a linear scan in row order that returns the first
 * matching row, so an extension listed under two rows would go to the earlier one. The rows hold
 * the codec modules' functions directly, so callers reach any format's decoder or encoder through
 * its row without a switch by format.
 */
#include "lib/imaging/formats.hpp"

#include <algorithm>

#include "lib/imaging/gif.hpp"
#include "lib/imaging/jpeg.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/tiff.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {

namespace {

using namespace std::string_view_literals;

// A buffer shorter than the signature yields a shorter substring that cannot compare equal: a
// 3-byte buffer against the 8-byte PNG signature answers false, and an empty buffer always does.
bool starts_with(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }

// Row order is the page's listing order and the order in which detect_format tries the sniffers;
// each choice's order field places it separately, e.g. WebP's choice comes first (0) though PNG's
// row does.
std::vector<ImageFormatInfo> make_table() {
  std::vector<ImageFormatInfo> rows;
  // The two PNG choices share the png extension: the lossless one always asks quality 100, the
  // lossy one takes the user's quality.
  rows.push_back(ImageFormatInfo{
      .format = OutputImageFormat::Png,
      .name = "png",
      .extensions = {"png"},
      .read_extensions = {},
      .mime = "image/png",
      .sniff = [](std::string_view b) { return starts_with(b, "\x89PNG\r\n\x1A\n"sv); },
      .decode = png::decode,
      .encode = [](Picture&& p, const CompressionParameters& c) { return png::encode(std::move(p), c); },
      .compress = png::compress,
      .decode_raster = png::decode_raster,
      .header_dimensions = png::header_dimensions,
      .animates = false,
      .keeps_profile = true,
      .page_label = "PNG",
      .page_extensions = {"png"},
      .lossy_source = false,
      .page_choices = {{"png", "PNG", "PNG (Lossy)", "Lossy, smaller", "png", 0, 2, true},
                       {"png-lossless", "PNG Lossless", "PNG (Lossless)", "Exact quality", "png", 100, 3, true}},
  });
  // The read extensions let a .jfif or .jpe file be opened as JPEG while the command refuses them
  // as targets. Only the PNG row moves the picture into its encoder; this and the later rows pass
  // it on as an lvalue.
  rows.push_back(ImageFormatInfo{
      .format = OutputImageFormat::Jpeg,
      .name = "jpeg",
      .extensions = {"jpeg", "jpg"},
      .read_extensions = {"jpe", "jfif", "jif"},
      .mime = "image/jpeg",
      .sniff = [](std::string_view b) { return starts_with(b, "\xFF\xD8\xFF"sv); },
      .decode = jpeg::decode,
      .encode = [](Picture&& p, const CompressionParameters& c) { return jpeg::encode(p, c); },
      .compress = jpeg::compress,
      .decode_raster = jpeg::decode_raster,
      .header_dimensions = jpeg::header_dimensions,
      .animates = false,
      .keeps_profile = true,
      .page_label = "JPG",
      .page_extensions = {"jpg", "jpeg"},
      .lossy_source = true,
      .page_choices = {{"jpg", "JPG", "JPG", "Universal", "jpeg", 0, 1, false}},
  });
  // The length check must come first: substr(8, 4) throws std::out_of_range on a buffer shorter
  // than 8 bytes.
  rows.push_back(ImageFormatInfo{
      .format = OutputImageFormat::WebP,
      .name = "webp",
      .extensions = {"webp"},
      .read_extensions = {},
      .mime = "image/webp",
      .sniff =
          [](std::string_view b) { return b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv; },
      .decode = webp::decode,
      .encode = [](Picture&& p, const CompressionParameters& c) { return webp::encode(p, c); },
      .compress = webp::compress,
      .decode_raster = webp::decode_raster,
      .header_dimensions = webp::header_dimensions,
      .animates = true,
      .keeps_profile = true,
      .page_label = "WebP",
      .page_extensions = {"webp"},
      .lossy_source = true,
      .page_choices = {{"webp", "WebP", "WebP", "Best compression", "webp", 0, 0, false}},
  });
  rows.push_back(ImageFormatInfo{
      .format = OutputImageFormat::Gif,
      .name = "gif",
      .extensions = {"gif"},
      .read_extensions = {},
      .mime = "image/gif",
      .sniff = [](std::string_view b) { return starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv); },
      .decode = gif::decode,
      .encode = [](Picture&& p, const CompressionParameters& c) { return gif::encode(p, c); },
      .compress = gif::compress,
      .decode_raster = gif::decode_raster,
      .header_dimensions = gif::header_dimensions,
      .animates = true,
      .keeps_profile = false,
      .page_label = "GIF",
      .page_extensions = {"gif"},
      .lossy_source = true,
      .page_choices = {{"gif", "GIF", "GIF", "Animated support", "gif", 0, 4, false}},
  });
  rows.push_back(ImageFormatInfo{
      .format = OutputImageFormat::Tiff,
      .name = "tiff",
      .extensions = {"tiff", "tif"},
      .read_extensions = {},
      .mime = "image/tiff",
      // Classic and big TIFF, either byte order.
      .sniff =
          [](std::string_view b) {
            return starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv) || starts_with(b, "II+\0"sv) ||
                   starts_with(b, "MM\0+"sv);
          },
      .decode = tiff::decode,
      .encode = [](Picture&& p, const CompressionParameters& c) { return tiff::encode(p, c); },
      .compress = tiff::compress,
      .decode_raster = tiff::decode_raster,
      .header_dimensions = tiff::header_dimensions,
      .animates = false,
      .keeps_profile = true,
      .page_label = "TIFF",
      .page_extensions = {"tiff"},
      .lossy_source = false,
      .page_choices = {{"tiff", "TIFF", "TIFF", "Lossless archival", "tiff", 0, 5, true}},
  });
  return rows;
}

bool listed(const std::vector<std::string_view>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Built on the first call; C++ runs a function-local static's initialisation once even when
// threads race, and the row pointers the lookups return stay valid for the program's life.
const std::vector<ImageFormatInfo>& image_formats() {
  static const std::vector<ImageFormatInfo> table = make_table();
  return table;
}

const ImageFormatInfo* format_info(OutputImageFormat format) {
  for (const ImageFormatInfo& row : image_formats())
    if (row.format == format) return &row;
  return nullptr;
}

// Exact, case-sensitive comparison: jpg finds the JPEG row, but JPG and jfif find none.
const ImageFormatInfo* format_for_extension(std::string_view extension) {
  for (const ImageFormatInfo& row : image_formats())
    if (listed(row.extensions, extension)) return &row;
  return nullptr;
}

// Adds the read extensions: jfif finds the JPEG row here, though format_for_extension refuses it.
const ImageFormatInfo* format_for_file_extension(std::string_view extension) {
  for (const ImageFormatInfo& row : image_formats())
    if (listed(row.extensions, extension) || listed(row.read_extensions, extension)) return &row;
  return nullptr;
}

// jpe gives image/jpeg; an unlisted extension such as bmp gives an empty view.
std::string_view image_mime_type(std::string_view extension) {
  const ImageFormatInfo* row = format_for_file_extension(extension);
  return row ? row->mime : std::string_view{};
}

}  // namespace vorlin::imaging
