#pragma once
// The JSON text of every record the commands answer with (and of the
// progress event's payload). The text is written by hand rather than through
// a JSON library: the key order, the escaping and the float form are part of
// what the page receives, and they must not drift with a library's defaults.
//
// Form: compact (no white space), keys in field order, optional values written
// as null and never left out.

#include <string>
#include <string_view>
#include <vector>

#include "lib/common/records.hpp"

namespace vorlin::commands {

// Appends `text` as a JSON string: quotation mark and backslash escaped,
// \b \f \n \r \t for those controls, \u00xx (lower-case hex) for the other
// controls below U+0020, everything else ("/" and non-ASCII included) as it
// is. Bytes that are not valid UTF-8 are written as U+FFFD, so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float, with
// ".0" kept on whole numbers ("30.0"); "null" when not finite.
std::string f32_to_json(float value);

std::string image_dimensions_to_json(const ImageDimensions& d);
std::string file_metadata_to_json(const FileMetadata& r);
std::string video_thumbnail_to_json(const VideoThumbnail& r);
std::string image_compression_result_to_json(const ImageCompressionResult& r);
std::string video_compression_result_to_json(const VideoCompressionResult& r);
std::string video_info_to_json(const VideoInfo& r);
std::string encoder_info_to_json(const EncoderInfo& r);
std::string encoder_list_to_json(const std::vector<EncoderInfo>& list);

// The answer of a command that returns nothing.
inline constexpr std::string_view kNullJson = "null";

// A command's error text as the JSON string value that fails the call; the
// text itself is carried unchanged.
std::string error_text_to_json_value(std::string_view error_text);

}  // namespace vorlin::commands
