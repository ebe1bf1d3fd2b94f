#include "lib/commands/image_command.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/common/utf8.hpp"
#include "lib/imaging/codec.hpp"
#include "lib/imaging/detect.hpp"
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

// The text after the last dot of the file name, kept as written; "jpg" for
// a name without a dot, one whose only dot leads it, or one whose text
// after the dot is not UTF-8.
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

// The format that the file's first bytes name; Unknown when it cannot be
// read or is none of ours.
OutputImageFormat content_format(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return imaging::detect_format(std::string_view(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0))));
}

// Writes `in` (holding `from`) as `to`: re-encoded when the two formats
// agree, converted otherwise.
std::optional<imaging::CompressionError> encode_as(const fs::path& in, OutputImageFormat from, const fs::path& out,
                                                   const CompressionParameters& settings, OutputImageFormat to) {
  if (from == to) return imaging::compress(in, out, settings);
  return imaging::convert(in, out, settings, to);
}

// Removes the file, if any, when the scope ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::optional<fs::path> path) : path_(std::move(path)) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd() {
    if (path_) remove_quietly(*path_);
  }

 private:
  std::optional<fs::path> path_;
};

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
  ec = platform::create_private_directories(*cache_dir);
  if (ec) return err(platform::os_error_text(ec.value()));

  const std::string id = platform::short_id(IMAGE_ID_LENGTH);
  const std::string ext = unicode_lower(req.convertToExtension);
  const std::string file_name = "img_" + id + "." + ext;
  const std::string output_text = cache + "/" + file_name;
  const fs::path output = platform::path_from_string(output_text);
  const std::uint8_t q = req.quality.value_or(DEFAULT_IMAGE_QUALITY);

  auto answer = [&](std::uint64_t compressed) {
    return ImageCompressionResult{file_name, output_text, original_size, compressed};
  };

  const std::string src_ext = source_extension(source);
  const CompressionParameters settings = build_compression_parameters(q, ext);
  // What the source holds decides, not its name: a PNG named x.jpg asked
  // for "jpeg" is a conversion, or the .jpeg result would hold PNG data. A
  // source whose content we cannot tell keeps the rule of the extensions.
  const OutputImageFormat content = content_format(source);
  const auto target = output_format_for_extension(ext);
  const bool conversion = content != OutputImageFormat::Unknown ? (!target || *target != content)
                                                                 : needs_format_conversion(src_ext, ext);
  // "png" at 100 and TIFF answer the source's pixels exactly, so nothing
  // lossy may stand in for their first result.
  const bool lossless = target && ((*target == OutputImageFormat::Png && settings.lossless) ||
                                   *target == OutputImageFormat::Tiff);

  fs::path work = source;
  OutputImageFormat work_format = content;
  std::optional<fs::path> intermediate;
  if (req.dimensions && req.dimensions->width != 0 && req.dimensions->height != 0) {
    const std::uint32_t w = req.dimensions->width, h = req.dimensions->height;
    auto animation = imaging::codec::open_animation(source);
    if (!animation) return err("Failed to open image: " + animation.error());
    if (*animation) {
      // Every frame with its delay: the animation waits as lossless WebP.
      auto resized = imaging::codec::resize_frames(**animation, w, h);
      if (!resized) return err("Failed to resize image: " + resized.error());
      const fs::path tmp = platform::path_from_string(cache + "/tmp_" + id + ".webp");
      if (auto saved = imaging::codec::save_animation(*resized, tmp); !saved) {
        remove_quietly(tmp);
        return err("Failed to save resized: " + saved.error());
      }
      intermediate = tmp;
      work_format = OutputImageFormat::WebP;
    } else {
      auto image = imaging::codec::open(source);
      if (!image) return err("Failed to open image: " + image.error());
      auto resized = imaging::codec::resize_exact(*image, w, h);
      if (!resized) return err("Failed to resize image: " + resized.error());
      const fs::path tmp = platform::path_from_string(cache + "/tmp_" + id + ".png");
      if (auto saved = imaging::codec::save_png(*resized, tmp); !saved) {
        remove_quietly(tmp);
        return err("Failed to save resized: " + saved.error());
      }
      intermediate = tmp;
      work_format = OutputImageFormat::Png;
    }
    work = *intermediate;
  }
  const bool first_converts = intermediate ? (!target || *target != work_format) : conversion;

  std::optional<imaging::CompressionError> failure;
  if (first_converts) {
    if (!target) {
      if (intermediate) remove_quietly(*intermediate);
      return err(target.error());
    }
    failure = imaging::convert(work, output, settings, *target);
  } else {
    failure = imaging::compress(work, output, settings);
  }
  // A resized picture serves the fallbacks as well: they must answer the
  // asked size, so the intermediate goes only when the job ends.
  RemovedAtEnd intermediate_file(intermediate);
  // A failed job leaves no partial file of its own behind.
  if (failure) {
    remove_quietly(output);
    return err("Compression failed: " + failure->text());
  }

  std::string size_error;
  const auto first = length_of(output, &size_error);
  if (!first) {
    remove_quietly(output);
    return err(size_error);
  }
  const std::uint64_t compressed = *first;
  if (compressed < original_size) return answer(compressed);

  if (!conversion) {
    if (!lossless && q > FALLBACK_QUALITY_THRESHOLD) {
      const fs::path fb = platform::path_from_string(cache + "/fb_" + id + "." + ext);
      const CompressionParameters retry_settings = build_compression_parameters(fallback_quality(q), ext);
      // After a resize the target is known: the first attempt refused it otherwise.
      const auto retry = intermediate ? encode_as(work, work_format, fb, retry_settings, *target)
                                      : imaging::compress(source, fb, retry_settings);
      if (!retry) {
        // A resized result can only be measured against the first one.
        const std::uint64_t bar = intermediate ? compressed : original_size;
        const auto len = length_of(fb);
        if (len && *len < bar) return answer(detail::adopt_fallback(fb, output, *len, compressed));
      }
      remove_quietly(fb);
    }
    // The source itself has another size than the one asked for.
    if (intermediate) return answer(compressed);
    fs::copy_file(source, output, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      remove_quietly(output);
      return err(platform::os_error_text(ec.value()));
    }
    return answer(original_size);
  }

  // A lossless first result stands: re-encoding the source lossily first
  // would answer other pixels than the source's.
  if (lossless || !target) return answer(compressed);

  // A change of format: re-encode the source (or the resized picture) in
  // the source's own format, convert that, and keep whichever conversion is
  // smaller.
  const fs::path tc = platform::path_from_string(cache + "/tc_" + id + "." + src_ext);
  const CompressionParameters own_settings = build_compression_parameters(q, src_ext);
  if (intermediate && content == OutputImageFormat::Unknown) return answer(compressed);
  const auto reencoded = intermediate ? encode_as(work, work_format, tc, own_settings, content)
                                      : imaging::compress(source, tc, own_settings);
  if (reencoded) {
    remove_quietly(tc);
    return answer(compressed);
  }
  const fs::path alt = platform::path_from_string(cache + "/alt_" + id + "." + ext);
  const auto converted = imaging::convert(tc, alt, build_compression_parameters(q, ext), *target);
  remove_quietly(tc);
  if (converted) {
    remove_quietly(alt);
    return answer(compressed);
  }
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
