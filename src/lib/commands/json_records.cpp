/*
 * Writes the command result records as JSON text. ObjectWriter builds an object key by key, adding
 * commas and quoting keys. Strings are escaped after a UTF-8 check; invalid text is sanitized
 * first. Integers go through to_chars, and floats through f32_to_json's shortest round-trip
 * layout. Each record writer emits its fields in a fixed order under camelCase keys, with absent
 * optionals written as null.
 */
#include "lib/commands/json_records.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/common/utf8.hpp"

namespace vorlin::commands {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escapes only the quote, the backslash and bytes below 0x20. Bytes from 0x80 are copied as they
// are, so the text must already be valid UTF-8.
void append_escaped_valid(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

void append_u64(std::string& out, std::uint64_t v) {
  // 24 bytes exceed the 20 digits of the largest uint64, so to_chars cannot run out of room and
  // `ec` goes unchecked.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Dimensions are a two-element array, such as "[1920,1080]", not an object.
void append_dims(std::string& out, const ImageDimensions& d) {
  out += '[';
  append_u64(out, d.width);
  out += ',';
  append_u64(out, d.height);
  out += ']';
}

// Builds one object: `key` writes the separator and the quoted key.
class ObjectWriter {
 public:
  ObjectWriter() {
    out_.reserve(128);
    out_ += '{';
  }
  ObjectWriter& text(std::string_view k, std::string_view v) {
    key(k);
    append_json_string(out_, v);
    return *this;
  }
  ObjectWriter& opt_text(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    if (v)
      append_json_string(out_, *v);
    else
      out_ += "null";
    return *this;
  }
  ObjectWriter& u64(std::string_view k, std::uint64_t v) {
    key(k);
    append_u64(out_, v);
    return *this;
  }
  ObjectWriter& boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
    return *this;
  }
  ObjectWriter& opt_dims(std::string_view k, const std::optional<ImageDimensions>& v) {
    key(k);
    if (v)
      append_dims(out_, *v);
    else
      out_ += "null";
    return *this;
  }
  ObjectWriter& opt_f32(std::string_view k, const std::optional<float>& v) {
    key(k);
    out_ += v ? f32_to_json(*v) : std::string("null");
    return *this;
  }
  std::string done() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  // Writes the comma for every key but the first, so the caller never tracks separators.
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, k);
    out_ += ':';
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (utf8::is_valid(text)) {
    append_escaped_valid(out, text);
  } else {
    // Invalid UTF-8 is sanitized before escaping, so the output stays valid JSON.
    append_escaped_valid(out, utf8::sanitize(text));
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  // Two extra bytes for the surrounding quotes.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string f32_to_json(float value) {
  // NaN and the infinities have no JSON number form, so they are written as null.
  if (!std::isfinite(value)) return "null";
  // The shortest digits that read back as the same float, laid out the way
  // the Ryu printer does for 32-bit values: plain decimals for magnitudes
  // from 1e-6 up to below 1e13 (whole numbers keep ".0"), exponent form
  // ("1e30", "1.5e-7") outside that range.
  char buf[64];
  // Scientific format without a precision gives the shortest round-trip digits; for example,
  // 29.97f becomes "2.997e+01".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  // The mantissa without its dot: "2.997" gives the digits "2997".
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view expText = sci.substr(e + 1);
  // The plus sign is stripped because from_chars does not accept it; a leading minus, as in "-03",
  // is parsed.
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  // For 29.97f, exp10 = 1, kk = 2 and k = 2 - 4 = -2.
  const int k = kk - length;
  // A whole number: 30.0f has digits "3" and kk = 2, so k = 1, giving "3" + "0" + ".0" = "30.0".
  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp10);
  }
  return out;
}

std::string image_dimensions_to_json(const ImageDimensions& d) {
  std::string out;
  append_dims(out, d);
  return out;
}

std::string file_metadata_to_json(const FileMetadata& r) {
  return ObjectWriter()
      .text("path", r.path)
      .text("fileName", r.fileName)
      .text("mimeType", r.mimeType)
      .text("extension", r.extension)
      .u64("size", r.size)
      .done();
}

std::string video_thumbnail_to_json(const VideoThumbnail& r) {
  return ObjectWriter().text("id", r.id).text("fileName", r.fileName).text("filePath", r.filePath).done();
}

std::string image_compression_result_to_json(const ImageCompressionResult& r) {
  return ObjectWriter()
      .text("fileName", r.fileName)
      .text("filePath", r.filePath)
      .u64("originalSize", r.originalSize)
      .u64("compressedSize", r.compressedSize)
      .done();
}

std::string video_compression_result_to_json(const VideoCompressionResult& r) {
  return ObjectWriter()
      .text("fileName", r.fileName)
      .text("filePath", r.filePath)
      .text("actualEncoder", r.actualEncoder)
      .text("actualEncoderLabel", r.actualEncoderLabel)
      .boolean("didFallbackToCpu", r.didFallbackToCpu)
      .opt_text("fallbackReason", r.fallbackReason)
      .done();
}

std::string video_info_to_json(const VideoInfo& r) {
  // An absent duration, dimension or rate is written as null, not left out.
  return ObjectWriter()
      .opt_text("duration", r.duration)
      .opt_dims("dimensions", r.dimensions)
      .opt_f32("fps", r.fps)
      .done();
}

std::string encoder_info_to_json(const EncoderInfo& r) {
  return ObjectWriter().text("id", r.id).text("label", r.label).boolean("isHardware", r.isHardware).done();
}

std::string encoder_list_to_json(const std::vector<EncoderInfo>& list) {
  std::string out;
  out.reserve(128);
  out += '[';
  // A comma goes before each element after the first; an empty list gives "[]".
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += encoder_info_to_json(list[i]);
  }
  out += ']';
  return out;
}

// The error value is always a JSON string, whatever the text holds.
std::string error_text_to_json_value(std::string_view error_text) { return json_string(error_text); }

}  // namespace vorlin::commands
