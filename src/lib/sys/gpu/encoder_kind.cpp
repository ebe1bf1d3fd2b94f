/*
 * Finds the facts about an encoder code by using the code's number as an index into kEncoders. The
 * static_assert ties that numbering to the row order when the code compiles. All four text lookups
 * share one helper that takes a pointer to a member. That helper yields empty text for None or any
 * code past the table.
 */
#include "lib/sys/gpu/encoder_kind.hpp"

#include <string>
#include <utility>

#include "lib/common/text.hpp"

namespace vorlin::gpu {

namespace {

constexpr bool rows_follow_codes() {
  for (std::size_t i = 0; i < kEncoders.size(); ++i)
    if (static_cast<std::size_t>(kEncoders[i].kind) != i) return false;
  return true;
}
// If this check fails to hold, encoder_row would hand back another encoder's row.
static_assert(rows_follow_codes(), "kEncoders holds one row per code, in code order");

}  // namespace

const EncoderRow* encoder_row(EncoderKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // None is 6 and the table has 6 rows, so 6 < 6 fails and the result is nullptr.
  return i < kEncoders.size() ? &kEncoders[i] : nullptr;
}

namespace {

std::string_view text_of(EncoderKind kind, std::string_view EncoderRow::*field) {
  const EncoderRow* row = encoder_row(kind);
  return row ? row->*field : std::string_view{};
}

}  // namespace

std::string_view encoder_ffmpeg_name(EncoderKind kind) { return text_of(kind, &EncoderRow::ffmpegName); }
std::string_view encoder_id(EncoderKind kind) { return text_of(kind, &EncoderRow::id); }
std::string_view encoder_label(EncoderKind kind) { return text_of(kind, &EncoderRow::label); }
std::string_view encoder_log_name(EncoderKind kind) { return text_of(kind, &EncoderRow::logName); }

EncoderKind parse_encoder_kind(std::string_view name) {
  // The table's accepted names are all lowercase, so "H264_NVENC" becomes "h264_nvenc" and matches
  // the Nvenc row.
  const std::string lower = ascii_lower(name);
  for (const EncoderRow& row : kEncoders)
    for (std::string_view accepted : row.acceptedNames)
      if (lower == accepted) return row.kind;
  return EncoderKind::None;
}

std::vector<EncoderInfo> collect_encoder_infos(const std::vector<EncoderKind>& kinds) {
  std::vector<EncoderInfo> infos;
  infos.reserve(kinds.size());
  for (EncoderKind k : kinds)
    infos.push_back(EncoderInfo{std::string(encoder_id(k)), std::string(encoder_label(k)), is_hardware(k)});
  return infos;
}

}  // namespace vorlin::gpu
