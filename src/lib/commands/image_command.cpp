#include "lib/commands/image_command.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/common/utf8.hpp"
#include "lib/imaging/codec.hpp"
#include "lib/imaging/operations.hpp"
#include "lib/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::commands {

namespace fs = std::filesystem;
using imaging::CompressionParameters;
using imaging::OutputImageFormat;

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

CompressionParameters build_compression_parameters(std::uint8_t quality, std::string_view extension) {
  CompressionParameters p;
  p.jpeg_quality = quality;
  p.gif_quality = quality;
  p.webp_quality = quality;
  p.png_quality = quality < LOSSLESS_IMAGE_QUALITY ? quality : LOSSLESS_IMAGE_QUALITY;
  p.lossless = quality >= LOSSLESS_IMAGE_QUALITY;
  p.png_optimization_level = PNG_OPTIMIZATION_LEVEL;
  p.png_force_zopfli = false;
  p.jpeg_chroma_subsampling = 4;
  p.jpeg_progressive = true;
  p.jpeg_optimize = false;
  p.jpeg_keep_icc = true;
  p.tiff_compression = 2;
  p.tiff_deflate_level = 6;
  p.keep_metadata = false;
  p.webp_lossless = false;
  p.width = 0;
  p.height = 0;
  // Every extension gets the same record; the target's own quality field is
  // the one its encoder reads.
  (void)extension;
  return p;
}

std::string normalize_image_extension(std::string_view extension) {
  std::string e = unicode_lower(extension);
  if (e == "jpg" || e == "jpeg") return "jpeg";
  if (e == "tif" || e == "tiff") return "tiff";
  return e;
}

Result<OutputImageFormat> output_format_for_extension(std::string_view extension) {
  const std::string e = unicode_lower(extension);
  if (e == "jpeg" || e == "jpg") return OutputImageFormat::Jpeg;
  if (e == "png") return OutputImageFormat::Png;
  if (e == "gif") return OutputImageFormat::Gif;
  if (e == "webp") return OutputImageFormat::WebP;
  if (e == "tiff" || e == "tif") return OutputImageFormat::Tiff;
  return err("Unsupported image format: " + e);
}

bool needs_format_conversion(std::string_view source_extension, std::string_view target_extension) {
  return normalize_image_extension(source_extension) != normalize_image_extension(target_extension);
}

namespace {

auto& logger() { return log::target("lib::commands::image"); }

// The text after the last dot of the file name, kept as written; none for
// a name without a dot or whose only dot leads it.
std::string source_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "jpg";
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return "jpg";
  return ext;
}

std::uint8_t fallback_quality(std::uint8_t q) {
  float v = static_cast<float>(q) * FALLBACK_QUALITY_FACTOR;
  v = std::clamp(v, 0.0f, 255.0f);
  auto q2 = static_cast<std::uint8_t>(v);
  if (q2 < FALLBACK_QUALITY_FLOOR + 1) q2 = FALLBACK_QUALITY_FLOOR;
  return q2;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::optional<std::uint64_t> length_of(const fs::path& p, std::string* error = nullptr) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) {
    if (error) *error = platform::os_error_text(ec.value());
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(n);
}

}  // namespace

// When the move fails the result still holds the first attempt's file, so
// that is what we answer, and the fallback file is not left behind.
std::uint64_t detail::adopt_fallback(const fs::path& from, const fs::path& output, std::uint64_t fallback_size,
                             std::uint64_t first_size) {
  std::error_code ec;
  fs::rename(from, output, ec);
  if (!ec) return fallback_size;
  logger().warn("could not move {} onto {}: {}", platform::path_to_string(from), platform::path_to_string(output),
                ec.message());
  remove_quietly(from);
  return first_size;
}

Result<ImageCompressionResult> compress_image(const app::AppHandlePtr& app, CompressImageRequest req) {
  const fs::path source = platform::path_from_string(req.imagePath);
  std::error_code ec;
  const auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) return err("Source image does not exist.");
  // Only a plain file has a length to read; devices and pipes report none,
  // and a folder goes on to fail where the library reads it.
  std::uint64_t original_size = 0;
  if (fs::is_regular_file(st)) {
    original_size = fs::file_size(source, ec);
    if (ec) return err(platform::os_error_text(ec.value()));
  }

  auto cache_dir = app::cache_folder(app->identifier());
  if (!cache_dir) return err(cache_dir.error());
  const std::string cache = platform::path_to_string(*cache_dir);
  if ((ec = platform::create_private_directories(*cache_dir))) return err(platform::os_error_text(ec.value()));

  const std::string id = platform::short_id(IMAGE_ID_LENGTH);
  const std::string ext = unicode_lower(req.convertToExtension);
  const std::string file_name = "img_" + id + "." + ext;
  const std::string output_text = cache + "/" + file_name;
  const fs::path output = platform::path_from_string(output_text);
  const std::uint8_t q = req.quality.value_or(DEFAULT_IMAGE_QUALITY);

  auto answer = [&](std::uint64_t compressed) {
    return ImageCompressionResult{file_name, output_text, original_size, compressed};
  };

  fs::path work = source;
  std::optional<fs::path> intermediate;
  if (req.dimensions && req.dimensions->width != 0 && req.dimensions->height != 0) {
    auto image = imaging::codec::open(source);
    if (!image) return err("Failed to open image: " + image.error());
    auto resized = imaging::codec::resize_exact(*image, req.dimensions->width, req.dimensions->height);
    if (!resized) return err("Failed to resize image: " + resized.error());
    const fs::path tmp = platform::path_from_string(cache + "/tmp_" + id + ".png");
    if (auto saved = imaging::codec::save_png(*resized, tmp); !saved) return err("Failed to save resized: " + saved.error());
    intermediate = tmp;
    work = tmp;
  }

  const std::string src_ext = source_extension(source);
  const CompressionParameters settings = build_compression_parameters(q, ext);
  const bool conversion = needs_format_conversion(src_ext, ext);
  const bool first_converts = intermediate ? needs_format_conversion("png", ext) : conversion;

  std::optional<imaging::CompressionError> failure;
  if (first_converts) {
    auto target = output_format_for_extension(ext);
    if (!target) return err(target.error());
    failure = imaging::convert(work, output, settings, *target);
  } else {
    failure = imaging::compress(work, output, settings);
  }
  if (intermediate) remove_quietly(*intermediate);
  if (failure) return err("Compression failed: " + failure->text());

  std::string size_error;
  const auto first = length_of(output, &size_error);
  if (!first) return err(size_error);
  const std::uint64_t compressed = *first;
  if (compressed < original_size) return answer(compressed);

  if (!conversion) {
    if (q > FALLBACK_QUALITY_THRESHOLD) {
      const fs::path fb = platform::path_from_string(cache + "/fb_" + id + "." + ext);
      const auto retry = imaging::compress(source, fb, build_compression_parameters(fallback_quality(q), ext));
      if (!retry) {
        const auto len = length_of(fb);
        if (len && *len < original_size) return answer(detail::adopt_fallback(fb, output, *len, compressed));
        remove_quietly(fb);
      }
    }
    fs::copy_file(source, output, fs::copy_options::overwrite_existing, ec);
    if (ec) return err(platform::os_error_text(ec.value()));
    return answer(original_size);
  }

  // A change of format: re-encode the source in its own format, convert
  // that, and keep whichever conversion is smaller.
  const fs::path tc = platform::path_from_string(cache + "/tc_" + id + "." + src_ext);
  if (imaging::compress(source, tc, build_compression_parameters(q, src_ext))) {
    remove_quietly(tc);
    return answer(compressed);
  }
  auto target = output_format_for_extension(ext);
  if (!target) {
    remove_quietly(tc);
    return answer(compressed);
  }
  const fs::path alt = platform::path_from_string(cache + "/alt_" + id + "." + ext);
  const auto converted = imaging::convert(tc, alt, build_compression_parameters(q, ext), *target);
  remove_quietly(tc);
  if (converted) return answer(compressed);
  const auto len = length_of(alt);
  if (!len || *len >= compressed) {
    remove_quietly(alt);
    return answer(compressed);
  }
  return answer(detail::adopt_fallback(alt, output, *len, compressed));
}

Result<ImageDimensions> get_image_dimension(std::string imagePath) {
  return imaging::codec::read_image_dimensions(imagePath);
}

}  // namespace vorlin::commands
