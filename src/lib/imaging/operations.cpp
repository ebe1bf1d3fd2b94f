/*
 * Reads an image file whole, tells its format from the bytes, and either re-encodes it in that
 * same format or decodes it and encodes it in another, then writes the result with a single
 * fwrite. compress and convert are the file-level entry points: each reads through read_whole,
 * passes the bytes to compress_bytes or convert_bytes, and writes with write_whole. The byte-level
 * functions dispatch on the format to the per-format namespaces. Compression stays inside one
 * codec. Conversion passes through the shared Picture, except for two routes that keep 16-bit
 * samples between TIFF and PNG.
 */
#include "lib/imaging/operations.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/imaging/colour_profile.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/gif.hpp"
#include "lib/imaging/jpeg.hpp"
#include "lib/imaging/pixel_ops.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/tiff.hpp"
#include "lib/imaging/webp.hpp"
#include "platform/os_error.hpp"

namespace vorlin::imaging {

namespace {

// Deleter that lets the unique_ptr in read_whole close the file on every return path.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or the system's error number.
int read_whole(const std::filesystem::path& p, std::string& out) {
  // errno is cleared first so that a failure which leaves it unset is reported as EIO, not a stale
  // number. The file is read in 64 KiB pieces appended to `out`; a short read means end of file or
  // an error, and ferror tells them apart. On failure `out` keeps whatever was read.
  errno = 0;
  std::FILE* raw = std::fopen(p.c_str(), "rb");
  if (!raw) return errno ? errno : EIO;
  std::unique_ptr<std::FILE, FileClose> f(raw);
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return errno ? errno : EIO;
      return 0;
    }
  }
}

CResult<void> write_whole(const std::filesystem::path& p, std::string_view data) {
  errno = 0;
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return CompressionError{platform::os_error_text(errno ? errno : EIO), ErrorCode::CreateFailed};
  errno = 0;
  const bool wrote = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The write's errno is saved before fclose can overwrite it. The close's errno is used only when
  // the write left none, and EIO is used when neither set one.
  int e = errno;
  const bool closed = std::fclose(f) == 0;
  if (!closed && !e) e = errno;
  if (!wrote || !closed) return CompressionError{platform::os_error_text(e ? e : EIO), ErrorCode::WriteFailed};
  return {};
}

// Only upper bounds are checked, except GIF quality, which must lie in 1 to 100; the PNG
// optimisation level may go up to 6.
CResult<void> validate(const CompressionParameters& p) {
  if (p.jpeg_quality > 100) return CompressionError{"Invalid JPEG quality value", ErrorCode::BadJpegQuality};
  if (p.png_quality > 100) return CompressionError{"Invalid PNG quality value", ErrorCode::BadPngQuality};
  if (p.png_optimization_level > 6) return CompressionError{"Invalid PNG optimization level", ErrorCode::BadPngLevel};
  if (p.gif_quality < 1 || p.gif_quality > 100) return CompressionError{"Invalid GIF quality value", ErrorCode::BadGifQuality};
  if (p.webp_quality > 100) return CompressionError{"Invalid WebP quality value", ErrorCode::BadWebpQuality};
  return {};
}

CResult<Picture> decode_any(std::string_view bytes, OutputImageFormat f) {
  switch (f) {
    case OutputImageFormat::Jpeg: return jpeg::decode(bytes);
    case OutputImageFormat::Png: return png::decode(bytes);
    case OutputImageFormat::Gif: return gif::decode(bytes);
    case OutputImageFormat::WebP: return webp::decode(bytes);
    case OutputImageFormat::Tiff: return tiff::decode(bytes);
    default: return CompressionError{"Format not supported for compression in memory", ErrorCode::NotInMemory};
  }
}

// Takes the picture, so an encoder that is done with the pixels early (the
// PNG quantiser) can let them go before it writes.
CResult<std::string> encode_any(Picture&& pic, OutputImageFormat f, const CompressionParameters& p) {
  // Only PNG receives the picture as an rvalue; the other encoders take it by reference, and it is
  // destroyed when this returns.
  switch (f) {
    case OutputImageFormat::Jpeg: return jpeg::encode(pic, p);
    case OutputImageFormat::Png: return png::encode(std::move(pic), p);
    case OutputImageFormat::Gif: return gif::encode(pic, p);
    case OutputImageFormat::WebP: return webp::encode(pic, p);
    case OutputImageFormat::Tiff: return tiff::encode(pic, p);
    default: return CompressionError{"Format not supported for compression in memory", ErrorCode::NotInMemory};
  }
}

// A PNG with 16-bit samples: byte 24 is the header's bit depth.
bool deep_png(std::string_view bytes) { return bytes.size() > 24 && static_cast<std::uint8_t>(bytes[24]) == 16; }

}  // namespace

// Each format's own compress decodes and re-encodes; Unknown or any other value gets the same
// message as an unreadable file.
CResult<std::string> compress_bytes(std::string_view bytes, OutputImageFormat format, const CompressionParameters& p) {
  switch (format) {
    case OutputImageFormat::Jpeg: return jpeg::compress(bytes, p);
    case OutputImageFormat::Png: return png::compress(bytes, p);
    case OutputImageFormat::Gif: return gif::compress(bytes, p);
    case OutputImageFormat::WebP: return webp::compress(bytes, p);
    case OutputImageFormat::Tiff: return tiff::compress(bytes, p);
    default: return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  }
}

CResult<std::string> convert_bytes(std::string_view bytes, OutputImageFormat source, OutputImageFormat target,
                                   const CompressionParameters& p) {
  // A lossless PNG holds 16-bit samples as TIFF does; such a copy keeps them.
  if (source == OutputImageFormat::Tiff && target == OutputImageFormat::Png && p.lossless &&
      tiff::has_deep_samples(bytes)) {
    // No Picture is built on this route: the raster and the TIFF's ICC profile go straight to the
    // PNG raster writer.
    auto deep = tiff::decode_raster(bytes);
    if (!deep) return CompressionError{deep.error(), ErrorCode::TiffReadFailed};
    return png::encode_raster(*deep, tiff::icc_profile(bytes), p);
  }
  auto pic = decode_any(bytes, source);
  if (!pic) return pic.error();
  // TIFF holds 16-bit samples as PNG does; an archive copy keeps them.
  if (source == OutputImageFormat::Png && target == OutputImageFormat::Tiff && deep_png(bytes)) {
    // The PNG is decoded twice here: the Picture above supplies the ICC profile, and the raster
    // supplies the 16-bit samples.
    auto deep = png::decode_raster(bytes);
    if (!deep) return CompressionError{deep.error(), ErrorCode::PngCorrupt};
    return tiff::encode_raster(*deep, pic->icc, p);
  }
  // Only GIF and WebP carry an animation across; every other target takes
  // the first frame.
  const bool animates = target == OutputImageFormat::Gif || target == OutputImageFormat::WebP;
  // GIF cannot carry a profile: its pixels are what a viewer shows, so they
  // are moved into sRGB before the palette is chosen.
  if (target == OutputImageFormat::Gif) convert_to_srgb(*pic);
  // first_frame copies the first frame and leaves the original alone; otherwise the decoded
  // picture is moved into the encoder.
  if (!animates && pic->frames.size() > 1) return encode_any(first_frame(*pic), target, p);
  return encode_any(std::move(*pic), target, p);
}

CResult<void> compress(const std::filesystem::path& input, const std::filesystem::path& output,
                      const CompressionParameters& params) {
  // Settings are checked before any file is touched, so a bad value fails without reading input or
  // creating output.
  if (auto valid = validate(params); !valid) return valid;
  std::string bytes;
  // An unreadable input and an unrecognised format give the same message and code.
  if (read_whole(input, bytes) != 0) return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  const OutputImageFormat format = detect_format(bytes);
  if (format == OutputImageFormat::Unknown) return CompressionError{"Unknown file type or file not found", ErrorCode::UnknownInput};
  auto out = compress_bytes(bytes, format, params);
  if (!out) return out.error();
  // The output is opened only after encoding has succeeded, so a failed encode never creates or
  // truncates `output`.
  return write_whole(output, *out);
}

CResult<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                     const CompressionParameters& params, OutputImageFormat target) {
  std::string bytes;
  const int read_error = read_whole(input, bytes);
  // A failed read leaves the source Unknown, so the same-format refusal is tested before the read
  // error is reported.
  const OutputImageFormat source = read_error ? OutputImageFormat::Unknown : detect_format(bytes);
  if (source == target) return CompressionError{"Cannot convert to the same format", ErrorCode::SameFormat};
  if (read_error) return CompressionError{platform::os_error_text(read_error), ErrorCode::ReadFailed};
  auto out = convert_bytes(bytes, source, target, params);
  // Any conversion error is reported as ConvertFailed, keeping only its text.
  if (!out) return CompressionError{out.error().text(), ErrorCode::ConvertFailed};
  return write_whole(output, *out);
}

}  // namespace vorlin::imaging
