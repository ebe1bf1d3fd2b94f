#include "lib/sys/gpu/encoder_kind.hpp"

#include <string>
#include <utility>

namespace vorlin::gpu {

namespace {

template <class Table>
std::string_view lookup(const Table& table, EncoderKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < table.size() ? table[i] : std::string_view{};
}

}  // namespace

std::string_view encoder_ffmpeg_name(EncoderKind kind) { return lookup(ENCODER_FFMPEG_NAMES, kind); }
std::string_view encoder_id(EncoderKind kind) { return lookup(ENCODER_IDS, kind); }
std::string_view encoder_label(EncoderKind kind) { return lookup(ENCODER_LABELS, kind); }
std::string_view encoder_log_name(EncoderKind kind) { return lookup(ENCODER_LOG_NAMES, kind); }

EncoderKind parse_encoder_kind(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  struct Accepted {
    std::string_view name;
    EncoderKind kind;
  };
  static constexpr Accepted kAccepted[] = {
      {"videotoolbox", EncoderKind::VideoToolbox}, {"h264_videotoolbox", EncoderKind::VideoToolbox},
      {"nvenc", EncoderKind::Nvenc},               {"h264_nvenc", EncoderKind::Nvenc},
      {"nvenc_legacy", EncoderKind::NvencLegacy},  {"h264_nvenc_legacy", EncoderKind::NvencLegacy},
      {"amf", EncoderKind::Amf},                   {"h264_amf", EncoderKind::Amf},
      {"qsv", EncoderKind::Qsv},                   {"h264_qsv", EncoderKind::Qsv},
      {"cpu", EncoderKind::Libx264},               {"libx264", EncoderKind::Libx264},
  };
  for (const auto& a : kAccepted)
    if (lower == a.name) return a.kind;
  return EncoderKind::None;
}

std::vector<EncoderInfo> collect_encoder_infos(std::vector<EncoderKind> kinds) {
  std::vector<EncoderInfo> infos;
  infos.reserve(kinds.size());
  for (EncoderKind k : kinds)
    infos.push_back(EncoderInfo{std::string(encoder_id(k)), std::string(encoder_label(k)), is_hardware(k)});
  return infos;
}

}  // namespace vorlin::gpu
