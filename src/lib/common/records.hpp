#pragma once
// The records that commands take and answer, field order as their JSON
// keys. Their JSON writers live with the command surface.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlin {

// Width then height, written as a two-element JSON array.
struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageDimensions&) const = default;
};

struct EncoderInfo {
  std::string id;
  std::string label;
  bool isHardware = false;
  bool operator==(const EncoderInfo&) const = default;
};

struct FileMetadata {
  std::string path;
  std::string fileName;
  std::string mimeType;
  std::string extension;
  std::uint64_t size = 0;
};

struct VideoThumbnail {
  std::string id;
  std::string fileName;
  std::string filePath;
};

struct ImageCompressionResult {
  std::string fileName;
  std::string filePath;
  std::uint64_t originalSize = 0;
  std::uint64_t compressedSize = 0;
};

struct VideoCompressionResult {
  std::string fileName;
  std::string filePath;
  std::string actualEncoder;
  std::string actualEncoderLabel;
  bool didFallbackToCpu = false;
  std::optional<std::string> fallbackReason;
};

struct VideoInfo {
  std::optional<std::string> duration;
  std::optional<ImageDimensions> dimensions;
  std::optional<float> fps;
};

struct CancelInProgressCompressionPayload {
  std::string videoId;
};

// One edit of the page's crop/rotate/flip editor, kept as the JSON value the
// page sent ({"type": "flip"|"rotate"|"crop", "value": ...}): the argument
// builder reads it leniently, and an entry of another shape contributes
// nothing rather than refusing the whole job.
struct TransformEntry {
  nlohmann::json json;
};

struct CompressVideoRequest {
  std::string videoPath;
  std::string convertToExtension;
  std::optional<std::string> presetName;
  std::optional<std::string> preferredEncoder;
  std::optional<std::string> videoId;
  bool shouldMuteVideo = false;
  std::uint16_t quality = 101;
  std::optional<ImageDimensions> dimensions;
  std::optional<std::string> fps;
  std::optional<std::vector<TransformEntry>> transformsHistory;
};

struct CompressImageRequest {
  std::string imagePath;
  std::string convertToExtension;
  std::optional<std::uint8_t> quality;
  std::optional<ImageDimensions> dimensions;
};

}  // namespace vorlin
