#pragma once
// The H.264 encoders that ffmpeg can drive for us, named by a one-byte code
// everywhere in the video code, and the fixed tables that give each code its
// ffmpeg name, its identifier towards the page, its label and its log name.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/common/records.hpp"

namespace vorlin::gpu {

enum class EncoderKind : std::uint8_t {
  VideoToolbox = 0,
  Nvenc = 1,
  NvencLegacy = 2,
  Amf = 3,
  Qsv = 4,
  Libx264 = 5,
  // No encoder: what the parser yields for a name it does not accept, and
  // the mark of a default encoder not decided yet. Never kept in a list.
  None = 6,
};

inline constexpr std::size_t kEncoderCount = 6;

// Indexed by the code 0 to 5.
inline constexpr std::array<std::string_view, kEncoderCount> ENCODER_FFMPEG_NAMES = {
    "h264_videotoolbox", "h264_nvenc", "h264_nvenc", "h264_amf", "h264_qsv", "libx264"};
inline constexpr std::array<std::string_view, kEncoderCount> ENCODER_IDS = {
    "h264_videotoolbox", "h264_nvenc", "h264_nvenc_legacy", "h264_amf", "h264_qsv", "cpu"};
inline constexpr std::array<std::string_view, kEncoderCount> ENCODER_LABELS = {
    "Apple VideoToolbox (GPU)", "NVIDIA NVENC (GPU)", "NVIDIA NVENC Compat (GPU)",
    "AMD AMF (GPU)",            "Intel Quick Sync (GPU)", "CPU (libx264)"};
inline constexpr std::array<std::string_view, kEncoderCount> ENCODER_LOG_NAMES = {
    "VideoToolbox", "Nvenc", "NvencLegacy", "Amf", "Qsv", "Libx264"};

// Lookups of a code 0 to 5; `None` (and anything out of range) gives the
// empty text rather than reading past the tables.
std::string_view encoder_ffmpeg_name(EncoderKind kind);
std::string_view encoder_id(EncoderKind kind);
std::string_view encoder_label(EncoderKind kind);
std::string_view encoder_log_name(EncoderKind kind);

// Every kind but the CPU encoder runs on the GPU.
constexpr bool is_hardware(EncoderKind kind) { return kind != EncoderKind::Libx264; }

// The kind a name from the page names: ASCII letters compared without case,
// nothing trimmed, `None` for anything not accepted.
EncoderKind parse_encoder_kind(std::string_view name);

// One record per code, in the order given, duplicates kept.
std::vector<EncoderInfo> collect_encoder_infos(std::vector<EncoderKind> kinds);

}  // namespace vorlin::gpu
