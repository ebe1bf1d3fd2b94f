#pragma once
// The H.264 encoders that ffmpeg can drive for us, named by a one-byte code
// everywhere in the video code, and the one table that gives each code its
// ffmpeg name, its identifier towards the page, its label, its log name and
// the ffmpeg arguments of each kind of run.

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

// One row per encoder: every fact the video code has about it. Adding an
// encoder is adding its code above and its row here (and its probe).
struct EncoderRow {
  EncoderKind kind;
  std::string_view ffmpegName;  // what "-c:v" takes
  std::string_view id;          // the page's name for it
  std::string_view label;       // what the page shows
  std::string_view logName;
  // The names the page may give, compared without case.
  std::array<std::string_view, 2> acceptedNames;
  // ffmpeg's arguments, separated by spaces. In `qualityArgs`, "{q}" stands
  // for the base quality number plus `qualityOffset`.
  std::string_view qualityArgs;
  int qualityOffset;
  // Preset runs only, before "-c:v"; the pixel format and faststart follow.
  std::string_view tuningArgs;
  // The slower, smaller preset and the fast one.
  std::string_view qualityPresetArgs;
  std::string_view speedPresetArgs;
};

inline constexpr std::array<EncoderRow, kEncoderCount> kEncoders = {{
    {EncoderKind::VideoToolbox,
     "h264_videotoolbox",
     "h264_videotoolbox",
     "Apple VideoToolbox (GPU)",
     "VideoToolbox",
     {"videotoolbox", "h264_videotoolbox"},
     "",
     0,
     "",
     "",
     ""},
    {EncoderKind::Nvenc,
     "h264_nvenc",
     "h264_nvenc",
     "NVIDIA NVENC (GPU)",
     "Nvenc",
     {"nvenc", "h264_nvenc"},
     "-rc vbr_hq -cq {q} -b:v 0",
     4,
     "-tune hq -multipass qres -spatial-aq 1 -temporal-aq 1",
     "-preset p7",
     "-preset p4"},
    {EncoderKind::NvencLegacy,
     "h264_nvenc",
     "h264_nvenc_legacy",
     "NVIDIA NVENC Compat (GPU)",
     "NvencLegacy",
     {"nvenc_legacy", "h264_nvenc_legacy"},
     "-rc constqp -qp {q}",
     4,
     "-spatial-aq 1",
     "-preset slow",
     "-preset fast"},
    {EncoderKind::Amf,
     "h264_amf",
     "h264_amf",
     "AMD AMF (GPU)",
     "Amf",
     {"amf", "h264_amf"},
     "-rc cqp -qp_i {q} -qp_p {q} -qp_b {q}",
     3,
     "-enforce_hrd 1 -filler_data 0 -high_profile_tier 1",
     "-quality quality",
     "-quality speed"},
    {EncoderKind::Qsv,
     "h264_qsv",
     "h264_qsv",
     "Intel Quick Sync (GPU)",
     "Qsv",
     {"qsv", "h264_qsv"},
     "-global_quality {q}",
     3,
     "-look_ahead 1 -look_ahead_depth 60",
     "-preset veryslow",
     "-preset veryfast"},
    // libx264 keeps its own default speed.
    {EncoderKind::Libx264,
     "libx264",
     "cpu",
     "CPU (libx264)",
     "Libx264",
     {"cpu", "libx264"},
     "-crf {q}",
     0,
     "-b:v 0",
     "-preset slow",
     ""},
}};

// The row of a code 0 to 5; nullptr for `None` and anything out of range.
const EncoderRow* encoder_row(EncoderKind kind);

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
std::vector<EncoderInfo> collect_encoder_infos(const std::vector<EncoderKind>& kinds);

}  // namespace vorlin::gpu
