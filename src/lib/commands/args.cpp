/*
 * Reads typed command arguments out of a JSON payload and builds the refusal texts the header
 * describes. Every reader goes through lookup, which checks in turn the declared key list, a byte
 * payload, a parse error and then the object itself. required turns a missing key into a refusal,
 * while the optional readers treat missing and null alike. The request readers at the end chain
 * these readers in a fixed key order.
 */
#include "lib/commands/args.hpp"

#include <algorithm>

#include <cstdint>
#include <limits>

namespace vorlin::commands {

namespace {

using json = nlohmann::json;

// Builds the mismatch detail; for example, a string where a boolean is wanted gives "invalid type:
// string \"yes\", expected a boolean".
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

// Reads an unsigned integer of at most `max`; `name` is the type's name in
// the mismatch text ("u8", "u16", "u32").
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view name) {
  // Numbers are checked by kind rather than with is_number, so a float such as 3.5 falls through
  // to the type mismatch instead of being truncated.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // For example, 70000 read as u16 gives "invalid value: integer `70000`, expected u16".
    if (n > max) return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return n;
  }
  if (v.is_number_integer()) {
    // Parsed as signed only when negative.
    const auto n = v.get<std::int64_t>();
    if (n < 0) return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    // A non-negative signed value can still come from a json built in code rather than parsed, so
    // its range is checked as well.
    if (static_cast<std::uint64_t>(n) > max)
      return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return static_cast<std::uint64_t>(n);
  }
  return err(invalid_type(v, name));
}

}  // namespace

// Strings and floats use dump, so a string shows quoted and escaped, and a float keeps the
// serializer's spelling.
std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      // A discarded value has no description of its own and falls through to the generic word
      // below.
      break;
  }
  return "value";
}

ParsedArgs parse_args_text(std::string_view json_text) {
  try {
    // A json::exception from the parser becomes a null payload plus its message, so the failure
    // surfaces only when a key is read, as that key's refusal.
    return ParsedArgs{json::parse(json_text), std::nullopt};
  } catch (const json::exception& e) {
    return ParsedArgs{json(), std::string(e.what())};
  }
}

Args::Args(std::string command, Payload payload, std::optional<std::string> parse_error)
    : command_(std::move(command)), payload_(std::move(payload)), parse_error_(std::move(parse_error)) {}

std::string Args::refusal(std::string_view key, std::string_view detail) const {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command_;
  s += "`: ";
  s += detail;
  return s;
}

Result<const json*> Args::lookup(std::string_view key) const {
  // declared_ is a view of the caller's key list, so that list must outlive this Args. This check
  // comes first, so an undeclared key is refused even when the payload is bytes or unparsable;
  // before declare_keys, any key may be read.
  if (checks_keys_ && std::find(declared_.begin(), declared_.end(), key) == declared_.end())
    return err(refusal(key, "command " + command_ + " reads key " + std::string(key) +
                                " that its command table entry does not declare"));
  if (std::holds_alternative<RawBytes>(payload_)) {
    return err(refusal(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload"));
  }
  // Unparsable text refuses every key, with the parser's own message as the detail.
  if (parse_error_) return err(refusal(key, *parse_error_));
  const json& obj = std::get<json>(payload_);
  // Anything but an object has no keys at all.
  if (!obj.is_object()) return static_cast<const json*>(nullptr);
  auto it = obj.find(key);
  // A missing key yields nullptr rather than a refusal; each caller decides whether that means
  // absent or an error.
  if (it == obj.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

Result<const json*> Args::required(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v;
  // Only a missing key is refused here. A key present with JSON null passes on and fails the
  // caller's type check, for example "invalid type: null, expected a string".
  if (*v == nullptr) return err(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
  return v;
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  if (!(*v)->is_string()) return err(refusal(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v).error());
  // Missing and null both give an empty optional; any other non-string value is a type refusal.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return err(refusal(key, invalid_type(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  if (!(*v)->is_boolean()) return err(refusal(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

Result<std::uint16_t> Args::u16(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  // read_unsigned's detail is wrapped again with the key and command, for example "invalid args
  // `quality` for command `NAME`: invalid value: integer `70000`, expected u16".
  auto n = read_unsigned(**v, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return err(refusal(key, n.error()));
  // The cast cannot lose bits, since read_unsigned has already capped the value at 65535.
  return static_cast<std::uint16_t>(*n);
}

Result<std::optional<std::uint8_t>> Args::opt_u8(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v).error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint8_t>();
  // Works like u16 but caps the value at 255, and null or missing yields an empty optional instead
  // of a refusal.
  auto n = read_unsigned(**v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return err(refusal(key, n.error()));
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*n));
}

Result<std::optional<ImageDimensions>> Args::opt_dimensions(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v).error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<ImageDimensions>();
  const json& a = **v;
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!a.is_array()) return err(refusal(key, invalid_type(a, kExpected)));
  // For example, [1920] gives "invalid length 1, expected a tuple of size 2", while [1920, 1080]
  // gives width 1920 and height 1080.
  if (a.size() != 2)
    return err(refusal(key, "invalid length " + std::to_string(a.size()) + ", expected " + std::string(kExpected)));
  // Width is checked before height, so when both are bad only the width's error is reported.
  auto w = read_unsigned(a[0], std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!w) return err(refusal(key, w.error()));
  auto h = read_unsigned(a[1], std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!h) return err(refusal(key, h.error()));
  return std::optional<ImageDimensions>(
      ImageDimensions{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)});
}

Result<std::optional<std::vector<json>>> Args::opt_array(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return err(std::move(v).error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::vector<json>>();
  if (!(*v)->is_array()) return err(refusal(key, invalid_type(**v, "a sequence")));
  // Elements are copied out as JSON values without inspection.
  return std::optional<std::vector<json>>((*v)->get<std::vector<json>>());
}

}  // namespace vorlin::commands

namespace vorlin::commands {

// Each step returns at the first refusal, so later keys are never read.
#define VORLIN_READ(target, expr)               \
  do {                                          \
    auto r_ = (expr);                           \
    if (!r_) return err(std::move(r_).error()); \
    target = std::move(*r_);                    \
  } while (0)

// Keys are read in this order, so with videoPath missing and quality wrong, only the videoPath
// refusal is returned.
Result<CompressVideoRequest> read_compress_video_request(const Args& args) {
  CompressVideoRequest req;
  VORLIN_READ(req.videoPath, args.text("videoPath"));
  VORLIN_READ(req.convertToExtension, args.text("convertToExtension"));
  VORLIN_READ(req.presetName, args.opt_text("presetName"));
  VORLIN_READ(req.preferredEncoder, args.opt_text("preferredEncoder"));
  VORLIN_READ(req.videoId, args.opt_text("videoId"));
  // shouldMuteVideo and quality are required, unlike the optional keys around them, so null or
  // missing here is a refusal.
  VORLIN_READ(req.shouldMuteVideo, args.boolean("shouldMuteVideo"));
  VORLIN_READ(req.quality, args.u16("quality"));
  VORLIN_READ(req.dimensions, args.opt_dimensions("dimensions"));
  VORLIN_READ(req.fps, args.opt_text("fps"));
  std::optional<std::vector<nlohmann::json>> history;
  VORLIN_READ(history, args.opt_array("transformsHistory"));
  // A missing or null transformsHistory leaves req.transformsHistory untouched, while an empty
  // array gives an empty list of entries.
  if (history) {
    std::vector<TransformEntry> entries;
    entries.reserve(history->size());
    // Each element is moved into a TransformEntry here without being read.
    for (auto& v : *history) entries.push_back(TransformEntry{std::move(v)});
    req.transformsHistory = std::move(entries);
  }
  return req;
}

Result<CompressImageRequest> read_compress_image_request(const Args& args) {
  CompressImageRequest req;
  VORLIN_READ(req.imagePath, args.text("imagePath"));
  VORLIN_READ(req.convertToExtension, args.text("convertToExtension"));
  // Image quality is an optional u8, unlike the video's required u16, so any value above 255 is
  // refused.
  VORLIN_READ(req.quality, args.opt_u8("quality"));
  VORLIN_READ(req.dimensions, args.opt_dimensions("dimensions"));
  return req;
}

#undef VORLIN_READ

}  // namespace vorlin::commands
