/*
 * Loads, saves, compresses and converts images, either from files or in memory, by handing the
 * work to the decode and encode functions in each format's row from format_info. Files are read
 * whole into a string and written through an 8 KiB buffer, and read or write failures carry the
 * system's error number, which is turned into text. compress checks the parameters, detects the
 * format from the bytes and recompresses in that same format. convert detects the source format,
 * refuses a target equal to it, and goes through a decoded picture, with side paths that keep
 * 16-bit samples between TIFF and PNG. Image holds either a still Raster or an animated Picture;
 * it saves stills as PNG and animations as lossless WebP.
 */
#include "lib/imaging/image.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "lib/common/text.hpp"
#include "lib/imaging/colour_profile.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/formats.hpp"
#include "lib/imaging/pixel_ops.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/png_optimize.hpp"
#include "lib/imaging/resize.hpp"
#include "lib/imaging/tiff.hpp"
#include "lib/imaging/webp.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace vorlin::imaging {

namespace {

// Used both as the write buffer in write_file and as the read buffer when header_dimensions reads
// a header.
constexpr std::size_t kBufferSize = 8192;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// A failure that left errno at 0 still reports EIO, because callers read 0 as success.
int error_number() { return errno ? errno : EIO; }

// The whole file into `out`: 0, or the system's error number.
int read_file(const std::filesystem::path& path, std::string& out) {
  // errno is cleared so that a value left by an earlier call is never reported as this open's
  // failure.
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return error_number();
  // Bytes are appended to `out` without clearing it first, so bytes read before an error stay in
  // it.
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    // fread comes up short both at end of file and on error, and ferror tells the two apart. For a
    // 70000-byte file, the first read gets 65536 bytes and the second gets 4464, which is fewer
    // than 65536; ferror is false, so the result is 0.
    if (n < sizeof buf) return std::ferror(f.get()) ? error_number() : 0;
  }
}

// The file created (or truncated) with `data` through an 8 KiB buffer: 0,
// or the system's error number with whether the file could be created.
struct WriteOutcome {
  int error = 0;
  bool created = true;
};

WriteOutcome write_file(const std::filesystem::path& path, std::string_view data) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {error_number(), false};
  std::setvbuf(f, nullptr, _IOFBF, kBufferSize);
  // errno is cleared again because a successful fopen may still have set it, and `e` should
  // reflect fwrite alone.
  errno = 0;
  const bool wrote = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The write's errno is taken before fclose, which may overwrite it. If only the close fails, for
  // example while flushing buffered bytes, the close's errno is used instead.
  int e = errno;
  const bool closed = std::fclose(f) == 0;
  if (!closed && !e) e = errno;
  // `created` stays true here, since the file was opened and may now be truncated or partly
  // written.
  if (!wrote || !closed) return {e ? e : EIO, true};
  return {};
}

Error io_error(int number) { return err(ErrorKind::Io, platform::os_error_text(number)); }

Result<void> save_bytes(const std::string& bytes, const std::filesystem::path& path) {
  if (const WriteOutcome w = write_file(path, bytes); w.error) return io_error(w.error);
  return {};
}

// The file's bytes with the row of the format its name names.
struct NamedFile {
  const ImageFormatInfo* format;
  std::string bytes;
};

Result<NamedFile> read_named(const std::filesystem::path& path) {
  auto format = format_from_path(path);
  // An unknown extension fails here, before the file is opened.
  if (!format) return std::move(format).failure();
  NamedFile file{format_info(*format), {}};
  if (const int e = read_file(path, file.bytes)) return io_error(e);
  return file;
}

// A format's own decoder failure, as a failure of the codec.
template <class T>
Result<T> as_codec_failure(Result<T> r) {
  // Only a Failed kind is recast as Codec; Io, Unsupported and other kinds pass through unchanged.
  if (!r && r.kind() == ErrorKind::Failed) return err(ErrorKind::Codec, std::move(r).error());
  return r;
}

CResult<void> validate(const CompressionParameters& p) {
  if (p.jpeg_quality > 100) return CompressionError{"Invalid JPEG quality value", ErrorCode::BadJpegQuality};
  if (p.png_quality > 100) return CompressionError{"Invalid PNG quality value", ErrorCode::BadPngQuality};
  if (p.png_optimization_level > 6) return CompressionError{"Invalid PNG optimization level", ErrorCode::BadPngLevel};
  // GIF quality is the only parameter here with a lower bound: it must lie in 1 to 100.
  if (p.gif_quality < 1 || p.gif_quality > 100)
    return CompressionError{"Invalid GIF quality value", ErrorCode::BadGifQuality};
  if (p.webp_quality > 100) return CompressionError{"Invalid WebP quality value", ErrorCode::BadWebpQuality};
  return {};
}

CompressionError not_in_memory() {
  return CompressionError{"Format not supported for compression in memory", ErrorCode::NotInMemory};
}

CResult<void> write_result(const std::filesystem::path& path, std::string_view data) {
  const WriteOutcome w = write_file(path, data);
  if (!w.error) return {};
  // The `created` flag separates CreateFailed, where fopen failed, from WriteFailed, where writing
  // or closing failed.
  return CompressionError{platform::os_error_text(w.error),
                          w.created ? ErrorCode::WriteFailed : ErrorCode::CreateFailed};
}

// A PNG with 16-bit samples: byte 24 is the header's bit depth.
bool deep_png(std::string_view bytes) { return bytes.size() > 24 && static_cast<std::uint8_t>(bytes[24]) == 16; }

}  // namespace

// ---- Loading and saving by name ----------------------------------------------

Result<OutputImageFormat> format_from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // rfind takes the last dot, so "a.tar.png" gives "png". A name with no dot, a leading dot only
  // (".png") or a trailing dot is rejected.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return err(ErrorKind::Unsupported, "The image format could not be determined from the file name");
  // Lowercased so that "photo.JPG" matches the row for "jpg".
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (const ImageFormatInfo* row = format_for_file_extension(ext)) return row->format;
  return err(ErrorKind::Unsupported, "The image format \"" + ext + "\" is not supported");
}

Result<Raster> load_raster(const std::filesystem::path& path) {
  auto file = read_named(path);
  if (!file) return std::move(file).failure();
  return as_codec_failure(file->format->decode_raster(file->bytes));
}

Result<void> save_png(const Raster& image, const std::filesystem::path& path) {
  auto bytes = png::encode_raster(image);
  if (!bytes) return err(ErrorKind::Codec, std::move(bytes).error());
  return save_bytes(*bytes, path);
}

Result<ImageDimensions> header_dimensions(const std::filesystem::path& path) {
  // The file is opened first, so errors such as a missing file or a denied permission come from
  // fopen and are reported before an unsupported name.
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return io_error(error_number());
  std::error_code ec;
  // A directory can be opened for reading, so it is refused with EISDIR before any header read.
  if (std::filesystem::is_directory(path, ec)) return io_error(EISDIR);
  std::setvbuf(f.get(), nullptr, _IOFBF, kBufferSize);
  auto format = format_from_path(path);
  if (!format) return std::move(format).failure();
  // The format's header reader works on the open stream; the pair it returns is width then height.
  auto wh = as_codec_failure(format_info(*format)->header_dimensions(f.get()));
  if (!wh) return std::move(wh).failure();
  return ImageDimensions{wh->first, wh->second};
}

Result<ImageDimensions> read_image_dimensions(std::string_view path_text) {
  const std::filesystem::path path = platform::path_from_string(path_text);
  std::error_code ec;
  // The error_code overload does not throw, and any status error is reported as NotFound.
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return err(ErrorKind::NotFound, "Image does not exist in the given path.");
  return header_dimensions(path);
}

Result<Image> Image::load(const std::filesystem::path& path) {
  auto file = read_named(path);
  if (!file) return std::move(file).failure();
  // Formats that can animate are decoded as a Picture first. A picture that turns out not to be
  // animated is decoded again below as a Raster.
  if (file->format->animates) {
    auto pic = file->format->decode(file->bytes);
    if (!pic) {
      // The picture decoder's error kind is mapped through error_kind instead of through
      // as_codec_failure.
      const ErrorKind kind = error_kind(pic.error().kind());
      return err(kind, std::move(pic).error().message);
    }
    if (pic->animated()) return Image{std::move(*pic)};
  }
  auto raster = as_codec_failure(file->format->decode_raster(file->bytes));
  if (!raster) return std::move(raster).failure();
  return Image{std::move(*raster)};
}

Result<Image> Image::resized(std::uint32_t width, std::uint32_t height) const {
  if (const auto* animation = std::get_if<Picture>(&pixels_)) {
    auto frames = resize_frames(*animation, width, height);
    if (!frames) return std::move(frames).failure();
    return Image{std::move(*frames)};
  }
  auto still = resize_exact(std::get<Raster>(pixels_), width, height);
  if (!still) return std::move(still).failure();
  return Image{std::move(*still)};
}

Result<void> Image::save(const std::filesystem::path& path) const {
  // A still is written as PNG; anything else is the Picture alternative.
  if (const auto* still = std::get_if<Raster>(&pixels_)) return save_png(*still, path);
  CompressionParameters lossless;
  lossless.webp_lossless = true;
  // For lossless WebP the quality is the effort: this file lives only until
  // the job ends, so little effort is spent on its size.
  lossless.webp_quality = 0;
  auto bytes = webp::encode(std::get<Picture>(pixels_), lossless);
  if (!bytes) return err(ErrorKind::Codec, std::move(bytes).error().message);
  return save_bytes(*bytes, path);
}

// ---- The operations, by content ----------------------------------------------

CResult<std::string> compress_bytes(std::string_view bytes, OutputImageFormat format, const CompressionParameters& p) {
  const ImageFormatInfo* row = format_info(format);
  // A format with no row gets the same error as an unreadable input.
  if (!row) return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  return row->compress(bytes, p);
}

CResult<std::string> convert_bytes(std::string_view bytes, OutputImageFormat source, OutputImageFormat target,
                                   const CompressionParameters& p) {
  // A lossless PNG holds 16-bit samples as TIFF does; such a copy keeps them.
  if (source == OutputImageFormat::Tiff && target == OutputImageFormat::Png && p.lossless &&
      tiff::has_deep_samples(bytes)) {
    // Decoded straight to a raster, skipping the generic decode, and the TIFF's ICC profile is
    // carried into the PNG.
    auto deep = tiff::decode_raster(bytes);
    if (!deep) return CompressionError{deep.error(), ErrorCode::TiffReadFailed};
    return png::encode_raster(*deep, tiff::icc_profile(bytes), p);
  }
  const ImageFormatInfo* from = format_info(source);
  if (!from) return not_in_memory();
  auto pic = from->decode(bytes);
  // The decoder's CompressionError is returned as it is.
  if (!pic) return pic.error();
  // TIFF holds 16-bit samples as PNG does; an archive copy keeps them.
  if (source == OutputImageFormat::Png && target == OutputImageFormat::Tiff && deep_png(bytes)) {
    // The PNG is decoded a second time as a raster so that its 16-bit samples are kept, and the
    // profile comes from the first decode.
    auto deep = png::decode_raster(bytes);
    if (!deep) return CompressionError{deep.error(), ErrorCode::PngCorrupt};
    return tiff::encode_raster(*deep, pic->icc, p);
  }
  const ImageFormatInfo* to = format_info(target);
  if (!to) return not_in_memory();
  // A target that cannot carry a profile shows its pixels as they are, so
  // they are moved into sRGB first (before GIF's palette is chosen).
  if (!to->keeps_profile) convert_to_srgb(*pic);
  // A target that cannot animate takes the first frame. The encoder takes
  // the picture, so one that is done with the pixels early (the PNG
  // quantiser) can let them go before it writes.
  if (!to->animates && pic->frames.size() > 1) return to->encode(first_frame(*pic), p);
  return to->encode(std::move(*pic), p);
}

CResult<void> compress(const std::filesystem::path& input, const std::filesystem::path& output,
                       const CompressionParameters& params) {
  if (auto valid = validate(params); !valid) return valid;
  std::string bytes;
  // A read error is reported with the same code and message as an undetected format.
  if (read_file(input, bytes) != 0)
    return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  const OutputImageFormat format = detect_format(bytes);
  if (format == OutputImageFormat::Unknown)
    return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  auto out = compress_bytes(bytes, format, params);
  if (!out) return out.error();
  return write_result(output, *out);
}

CResult<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                      const CompressionParameters& params, OutputImageFormat target) {
  std::string bytes;
  const int read_error = read_file(input, bytes);
  // A failed read leaves the source as Unknown, and the same-format test runs against it before
  // the read error is returned.
  const OutputImageFormat source = read_error ? OutputImageFormat::Unknown : detect_format(bytes);
  if (source == target) return CompressionError{"Cannot convert to the same format", ErrorCode::SameFormat};
  if (read_error) return CompressionError{platform::os_error_text(read_error), ErrorCode::ReadFailed};
  auto out = convert_bytes(bytes, source, target, params);
  // Every conversion failure becomes ConvertFailed, keeping only the text of the error.
  if (!out) return CompressionError{out.error().text(), ErrorCode::ConvertFailed};
  return write_result(output, *out);
}

CResult<void> encode_as(const std::filesystem::path& input, OutputImageFormat from, const std::filesystem::path& output,
                        const CompressionParameters& params, OutputImageFormat to) {
  // Only this path runs validate on the parameters; convert passes them on unchecked.
  if (from == to) return compress(input, output, params);
  return convert(input, output, params, to);
}

}  // namespace vorlin::imaging
