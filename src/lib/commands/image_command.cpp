#include "lib/commands/image_command.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/common/utf8.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/formats.hpp"
#include "lib/imaging/image.hpp"
#include "lib/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::commands {

namespace fs = std::filesystem;
using imaging::CompressionParameters;
using imaging::OutputImageFormat;

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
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
  if (const imaging::ImageFormatInfo* row = imaging::format_for_extension(e)) return std::string(row->name);
  return e;
}

Result<OutputImageFormat> output_format_for_extension(std::string_view extension) {
  const std::string e = unicode_lower(extension);
  if (const imaging::ImageFormatInfo* row = imaging::format_for_extension(e)) return row->format;
  return err(ErrorKind::Unsupported, "Unsupported image format: " + e);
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
  return imaging::detect_format(
      std::string_view(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0))));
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

namespace {

// The source's length: none for devices and pipes, which report none, and
// for a folder, which goes on to fail where the library reads it.
Result<std::uint64_t> source_length(const fs::path& source) {
  std::error_code ec;
  const auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) return err(ErrorKind::NotFound, "Source image does not exist.");
  if (!fs::is_regular_file(st)) return std::uint64_t{0};
  const auto n = fs::file_size(source, ec);
  if (ec) return err(ErrorKind::Io, platform::os_error_text(ec.value()));
  return static_cast<std::uint64_t>(n);
}

// The application's cache folder, made private if it is new.
Result<std::string> prepared_cache(const app::AppHandlePtr& app) {
  auto cache_dir = app::cache_folder(app->identifier());
  if (!cache_dir) return err(cache_dir.error());
  if (std::error_code ec = platform::create_private_directories(*cache_dir))
    return err(platform::os_error_text(ec.value()));
  return platform::path_to_string(*cache_dir);
}

// One run of the command: what was asked, what the source holds, and the
// files it writes in the cache, each named "<prefix>_<id>.<ext>": img (the
// result), tmp (the resized picture), fb (the lower-quality retry), tc and
// alt (the re-encode-then-convert attempt).
struct ImageJob {
  fs::path source;
  std::uint64_t original_size = 0;
  std::string cache;
  std::string id;
  std::string ext;  // the target's, lower-cased
  std::string file_name;
  std::string output_text;
  fs::path output;
  std::uint8_t q = 0;
  std::string src_ext;
  CompressionParameters settings;
  OutputImageFormat content = OutputImageFormat::Unknown;
  Result<OutputImageFormat> target = OutputImageFormat::Unknown;
  bool conversion = false;
  bool lossless = false;
  // What the first attempt reads: the source, or the resized picture.
  fs::path work;
  OutputImageFormat work_format = OutputImageFormat::Unknown;
  std::optional<fs::path> intermediate;

  fs::path file(std::string_view prefix, std::string_view extension) const {
    return platform::path_from_string(cache + "/" + std::string(prefix) + "_" + id + "." + std::string(extension));
  }
  ImageCompressionResult answer(std::uint64_t compressed) const {
    return ImageCompressionResult{file_name, output_text, original_size, compressed};
  }
};

ImageJob plan_job(const fs::path& source, std::uint64_t original_size, std::string cache,
                  const CompressImageRequest& req) {
  ImageJob job;
  job.source = source;
  job.original_size = original_size;
  job.cache = std::move(cache);
  job.id = platform::short_id(IMAGE_ID_LENGTH);
  job.ext = unicode_lower(req.convertToExtension);
  job.file_name = "img_" + job.id + "." + job.ext;
  job.output_text = job.cache + "/" + job.file_name;
  job.output = platform::path_from_string(job.output_text);
  job.q = req.quality.value_or(DEFAULT_IMAGE_QUALITY);
  job.src_ext = source_extension(source);
  job.settings = build_compression_parameters(job.q, job.ext);
  // What the source holds decides, not its name: a PNG named x.jpg asked
  // for "jpeg" is a conversion, or the .jpeg result would hold PNG data. A
  // source whose content we cannot tell keeps the rule of the extensions.
  job.content = content_format(source);
  job.target = output_format_for_extension(job.ext);
  job.conversion = job.content != OutputImageFormat::Unknown ? (!job.target || *job.target != job.content)
                                                             : needs_format_conversion(job.src_ext, job.ext);
  // "png" at 100 and TIFF answer the source's pixels exactly, so nothing
  // lossy may stand in for their first result.
  job.lossless = job.target && ((*job.target == OutputImageFormat::Png && job.settings.lossless) ||
                                *job.target == OutputImageFormat::Tiff);
  job.work = source;
  job.work_format = job.content;
  return job;
}

// Resizes the source when both sides are asked for; the first attempt then
// reads the resized picture, which waits in the format the face saves it
// in (an animation as lossless WebP with every frame and delay, a still
// picture as PNG).
Result<void> resize_if_asked(ImageJob& job, const std::optional<ImageDimensions>& dimensions) {
  if (!dimensions || dimensions->width == 0 || dimensions->height == 0) return {};
  auto image = imaging::Image::load(job.source);
  if (!image) return err(image.kind(), "Failed to open image: " + image.error());
  auto resized = image->resized(dimensions->width, dimensions->height);
  if (!resized) return err(resized.kind(), "Failed to resize image: " + resized.error());
  const OutputImageFormat held = resized->saved_format();
  const fs::path tmp = job.file("tmp", imaging::format_info(held)->name);
  if (auto saved = resized->save(tmp); !saved) {
    remove_quietly(tmp);
    return err(saved.kind(), "Failed to save resized: " + saved.error());
  }
  job.intermediate = tmp;
  job.work_format = held;
  job.work = tmp;
  return {};
}

// The first attempt, written as the result: its length, or the failure
// (and no partial result left behind).
Result<std::uint64_t> write_first(const ImageJob& job) {
  const bool converts = job.intermediate ? (!job.target || *job.target != job.work_format) : job.conversion;
  if (converts && !job.target) return job.target.failure();
  const imaging::CResult<void> written = converts ? imaging::convert(job.work, job.output, job.settings, *job.target)
                                                  : imaging::compress(job.work, job.output, job.settings);
  if (!written) {
    remove_quietly(job.output);
    Error failure = written.error().as_error();
    failure.text = "Compression failed: " + failure.text;
    return failure;
  }
  std::string size_error;
  const auto first = length_of(job.output, &size_error);
  if (!first) {
    remove_quietly(job.output);
    return err(size_error);
  }
  return *first;
}

// The format kept but the result no smaller than the source: a retry at a
// lower quality if it is smaller, else the source itself (when it has the
// asked size).
Result<ImageCompressionResult> keep_format_fallback(const ImageJob& job, std::uint64_t compressed) {
  if (!job.lossless && job.q > FALLBACK_QUALITY_THRESHOLD) {
    const fs::path fb = job.file("fb", job.ext);
    const CompressionParameters retry_settings = build_compression_parameters(fallback_quality(job.q), job.ext);
    // After a resize the target is known: the first attempt refused it otherwise.
    const auto retry = job.intermediate ? imaging::encode_as(job.work, job.work_format, fb, retry_settings, *job.target)
                                        : imaging::compress(job.source, fb, retry_settings);
    if (retry) {
      // A resized result can only be measured against the first one.
      const std::uint64_t bar = job.intermediate ? compressed : job.original_size;
      const auto len = length_of(fb);
      if (len && *len < bar) return job.answer(detail::adopt_fallback(fb, job.output, *len, compressed));
    }
    remove_quietly(fb);
  }
  // The source itself has another size than the one asked for.
  if (job.intermediate) return job.answer(compressed);
  std::error_code ec;
  fs::copy_file(job.source, job.output, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    remove_quietly(job.output);
    return err(platform::os_error_text(ec.value()));
  }
  return job.answer(job.original_size);
}

// A change of format whose result is no smaller than the source:
// re-encode the source (or the resized picture) in the source's own
// format, convert that, and keep whichever conversion is smaller.
ImageCompressionResult convert_fallback(const ImageJob& job, std::uint64_t compressed) {
  const fs::path tc = job.file("tc", job.src_ext);
  const CompressionParameters own_settings = build_compression_parameters(job.q, job.src_ext);
  if (job.intermediate && job.content == OutputImageFormat::Unknown) return job.answer(compressed);
  const auto reencoded = job.intermediate ? imaging::encode_as(job.work, job.work_format, tc, own_settings, job.content)
                                          : imaging::compress(job.source, tc, own_settings);
  if (!reencoded) {
    remove_quietly(tc);
    return job.answer(compressed);
  }
  const fs::path alt = job.file("alt", job.ext);
  const auto converted = imaging::convert(tc, alt, build_compression_parameters(job.q, job.ext), *job.target);
  remove_quietly(tc);
  if (!converted) {
    remove_quietly(alt);
    return job.answer(compressed);
  }
  const auto len = length_of(alt);
  if (!len || *len >= compressed) {
    remove_quietly(alt);
    return job.answer(compressed);
  }
  return job.answer(detail::adopt_fallback(alt, job.output, *len, compressed));
}

}  // namespace

Result<ImageCompressionResult> compress_image(const app::AppHandlePtr& app, CompressImageRequest req) {
  const fs::path source = platform::path_from_string(req.imagePath);
  auto original_size = source_length(source);
  if (!original_size) return std::move(original_size).failure();
  auto cache = prepared_cache(app);
  if (!cache) return std::move(cache).failure();
  ImageJob job = plan_job(source, *original_size, std::move(*cache), req);

  if (auto resized = resize_if_asked(job, req.dimensions); !resized) return std::move(resized).failure();
  // A resized picture serves the fallbacks as well: they must answer the
  // asked size, so the intermediate goes only when the job ends.
  RemovedAtEnd intermediate_file(job.intermediate);

  auto first = write_first(job);
  if (!first) return std::move(first).failure();
  const std::uint64_t compressed = *first;
  if (compressed < job.original_size) return job.answer(compressed);
  if (!job.conversion) return keep_format_fallback(job, compressed);
  // A lossless first result stands: re-encoding the source lossily first
  // would answer other pixels than the source's.
  if (job.lossless || !job.target) return job.answer(compressed);
  return convert_fallback(job, compressed);
}

Result<ImageDimensions> get_image_dimension(std::string imagePath) { return imaging::read_image_dimensions(imagePath); }

}  // namespace vorlin::commands
