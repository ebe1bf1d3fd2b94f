#pragma once
// What every format module of the image library shares: the settings of
// both operations, the failure with its numeric code, and the decoded
// picture that a conversion carries from one format to another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/common/result.hpp"
#include "lib/imaging/error_codes.hpp"

namespace vorlin::imaging {

struct CompressionParameters {
  std::uint32_t jpeg_quality = 75;
  std::uint8_t jpeg_chroma_subsampling = 4;  // 4: the encoder's default sampling
  bool jpeg_progressive = true;
  bool jpeg_optimize = false;  // lossless coefficient transcode instead of re-encoding
  bool jpeg_keep_icc = true;
  std::uint32_t png_quality = 75;
  std::uint8_t png_optimization_level = 3;  // 0-6
  bool png_force_zopfli = false;
  bool lossless = false;  // PNG: optimise losslessly instead of quantising
  std::uint32_t gif_quality = 75;
  std::uint32_t webp_quality = 75;
  bool webp_lossless = false;
  std::uint8_t tiff_compression = 2;  // 2: deflate
  std::uint8_t tiff_deflate_level = 6;
  bool keep_metadata = false;
  std::uint32_t width = 0;  // 0 with height 0: no resize
  std::uint32_t height = 0;
};

// A failure of the image library: the message and its code (all codes are
// in error_codes.hpp).
struct CompressionError {
  CompressionError(std::string text, ErrorCode kind) : message(std::move(text)), code(code_number(kind)) {}
  std::string message;
  std::uint32_t code;
  ErrorCode kind() const { return static_cast<ErrorCode>(code); }
  // "<message> [<code>]"
  std::string text() const { return message + " [" + std::to_string(code) + "]"; }
  // The same failure as every native library reports one: its kind, the
  // text above and the code.
  Error as_error() const { return Error{error_kind(kind()), text(), code}; }
};

// A value or a CompressionError: the one shape of every fallible operation
// of the library, true when it succeeded.
template <class T>
class [[nodiscard]] CResult : public Expected<T, CompressionError> {
  using Base = Expected<T, CompressionError>;

 public:
  CResult(T v) : Base(std::move(v)) {}
  CResult(CompressionError e) : Base(typename Base::Failure{}, std::move(e)) {}
};

// Success with nothing to answer, or a CompressionError.
template <>
class [[nodiscard]] CResult<void> : public Expected<void, CompressionError> {
  using Base = Expected<void, CompressionError>;

 public:
  CResult() = default;
  CResult(CompressionError e) : Base(typename Base::Failure{}, std::move(e)) {}
};

// One frame of a decoded picture: always the full canvas, composited, as
// 8-bit RGBA rows without padding.
struct Frame {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t delay_ms = 0;      // display time; 0 for still pictures
};

// A decoded picture as conversions carry it between formats.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Frame> frames;     // at least one
  std::uint32_t loop_count = 0;  // animations: 0 loops forever
  std::string icc;               // ICC profile bytes; empty when none
  bool has_alpha = false;        // some pixel is not fully opaque
  bool animated() const { return frames.size() > 1; }
};

// The codec face's decoded image: the first frame in the file's own pixel
// layout, as resizing and PNG saving keep it. 16-bit samples are stored in
// native byte order.
enum class PixelLayout { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16 };

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> data;
};

}  // namespace vorlin::imaging
