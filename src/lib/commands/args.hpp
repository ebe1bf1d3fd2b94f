#pragma once
// Reading a command's arguments out of the call's JSON object, key by key.
//
// Every refusal names the key and the command:
//   invalid args `KEY` for command `NAME`: DETAIL
// where DETAIL is
//   - "command NAME missing required key KEY" for a required key that is
//     missing;
//   - a description of the mismatch ("invalid type: ..., expected ...",
//     "invalid value: ...", "invalid length ...") for a value of the wrong
//     type or range;
//   - "command NAME expected a value for key KEY but the IPC call used a
//     bytes payload" when the call carried raw bytes instead of an object.
// An optional key that is missing or null is absent. A required key that is
// null is a value of the wrong type.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"

namespace vorlin::commands {

// What the shell hands over as a call's arguments: a JSON value (normally an
// object of camelCase keys) or a raw byte payload.
using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBytes>;

// Turns argument text into a payload. Text that is not JSON becomes a
// payload whose every key is refused with the parser's description.
struct ParsedArgs {
  Payload payload;
  std::optional<std::string> parse_error;
};
ParsedArgs parse_args_text(std::string_view json_text);

class Args {
 public:
  Args(std::string command, Payload payload, std::optional<std::string> parse_error = std::nullopt);

  const std::string& command() const { return command_; }

  // The keys the command's table entry declares (the page's command types
  // are generated from them). Once given, reading any other key is refused:
  // the table and the readers cannot drift apart.
  void declare_keys(std::span<const std::string_view> keys) {
    declared_ = keys;
    checks_keys_ = true;
  }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::optional<std::uint8_t>> opt_u8(std::string_view key) const;
  // A two-element array of unsigned 32-bit numbers, width then height.
  Result<std::optional<ImageDimensions>> opt_dimensions(std::string_view key) const;
  // An array of JSON values, handed on unread.
  Result<std::optional<std::vector<nlohmann::json>>> opt_array(std::string_view key) const;

  // The refusal text of `key` with the given detail.
  std::string refusal(std::string_view key, std::string_view detail) const;

 private:
  // The value of a key: null pointer when missing; a refusal for a byte
  // payload or unparsable text.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  Result<const nlohmann::json*> required(std::string_view key) const;

  std::string command_;
  Payload payload_;
  std::optional<std::string> parse_error_;
  std::span<const std::string_view> declared_;
  bool checks_keys_ = false;
};

// The description of a JSON value in a mismatch text, e.g. "integer `5`",
// "string \"x\"", "null", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& v);

// The two requests, keys read in the command table's order; the first key
// that fails is the refusal, and the keys after it are not read.
Result<CompressVideoRequest> read_compress_video_request(const Args& args);
Result<CompressImageRequest> read_compress_image_request(const Args& args);

}  // namespace vorlin::commands
