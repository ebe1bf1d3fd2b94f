/*
 * Checks how encoder names map to EncoderKind and back. Parsing accepts a fixed set of ids and
 * ffmpeg names in any ASCII letter case. It returns EncoderKind::None for anything else, including
 * padded names and look-alike characters from other scripts. The table tests pin the numeric codes
 * and sample rows of the id, ffmpeg-name, label and log-name lookups, and check that each id and
 * ffmpeg name parses back to its kind. collect_encoder_infos is checked to turn a list of kinds
 * into records in the same order, one per entry.
 */
#include <gtest/gtest.h>

#include "lib/sys/gpu/encoder_kind.hpp"

namespace vorlin::gpu {
namespace {

// One parameter row: the text given to parse_encoder_kind and the kind it must return.
struct ParseCase {
  const char* name;
  EncoderKind kind;
};

class ParseEncoderKind : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEncoderKind, GivesKind) {
  // The quotes around the name in the failure message make a leading or trailing space in a
  // failing case visible.
  EXPECT_EQ(parse_encoder_kind(GetParam().name), GetParam().kind) << "name: '" << GetParam().name << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseEncoderKind,
    ::testing::Values(ParseCase{"NVENC", EncoderKind::Nvenc}, ParseCase{"Nvenc", EncoderKind::Nvenc},
                      ParseCase{"nvenc", EncoderKind::Nvenc}, ParseCase{"H264_NVENC_LEGACY", EncoderKind::NvencLegacy},
                      ParseCase{"nvenc_legacy", EncoderKind::NvencLegacy}, ParseCase{"CPU", EncoderKind::Libx264},
                      ParseCase{"Libx264", EncoderKind::Libx264}, ParseCase{"videotoolbox", EncoderKind::VideoToolbox},
                      ParseCase{"h264_videotoolbox", EncoderKind::VideoToolbox}, ParseCase{"AMF", EncoderKind::Amf},
                      ParseCase{"h264_Qsv", EncoderKind::Qsv}, ParseCase{"qsv", EncoderKind::Qsv},
                      // Nothing is trimmed, and only the accepted names match.
                      ParseCase{" nvenc", EncoderKind::None}, ParseCase{"nvenc ", EncoderKind::None},
                      ParseCase{"x264", EncoderKind::None}, ParseCase{"", EncoderKind::None},
                      ParseCase{"auto", EncoderKind::None}, ParseCase{"h264", EncoderKind::None},
                      // Look-alikes in other scripts: fullwidth letters, a Cyrillic "е",
                      // a dotted capital I that some case rules fold to "i".
                      ParseCase{"\xEF\xBD\x8E\xEF\xBD\x96\xEF\xBD\x85\xEF\xBD\x8E\xEF\xBD\x83", EncoderKind::None},
                      ParseCase{"nv\xD0\xB5nc", EncoderKind::None}, ParseCase{"c\xC3\xB0u", EncoderKind::None},
                      ParseCase{"l\xC4\xB0"
                                "bx264",
                                EncoderKind::None}));

TEST(EncoderKindTables, IdsAndFfmpegNamesParseBack) {
  // Walks each numeric code below kEncoderCount and casts it to a kind, which relies on the codes
  // running contiguously from 0, as the next test pins.
  for (std::uint8_t code = 0; code < kEncoderCount; ++code) {
    auto kind = static_cast<EncoderKind>(code);
    EXPECT_EQ(parse_encoder_kind(encoder_id(kind)), kind) << encoder_id(kind);
    // Both NVENC modes share one ffmpeg name, which names the modern mode.
    EncoderKind expected = kind == EncoderKind::NvencLegacy ? EncoderKind::Nvenc : kind;
    EXPECT_EQ(parse_encoder_kind(encoder_ffmpeg_name(kind)), expected) << encoder_ffmpeg_name(kind);
  }
}

// The codes are fixed because the round-trip loop builds kinds from plain integers; None is also
// pinned to have an empty id and log name.
TEST(EncoderKindTables, CodesAndRows) {
  EXPECT_EQ(static_cast<int>(EncoderKind::VideoToolbox), 0);
  EXPECT_EQ(static_cast<int>(EncoderKind::Libx264), 5);
  EXPECT_EQ(static_cast<int>(EncoderKind::None), 6);
  EXPECT_EQ(encoder_ffmpeg_name(EncoderKind::NvencLegacy), "h264_nvenc");
  EXPECT_EQ(encoder_id(EncoderKind::NvencLegacy), "h264_nvenc_legacy");
  EXPECT_EQ(encoder_label(EncoderKind::Amf), "AMD AMF (GPU)");
  EXPECT_EQ(encoder_label(EncoderKind::VideoToolbox), "Apple VideoToolbox (GPU)");
  EXPECT_EQ(encoder_log_name(EncoderKind::Qsv), "Qsv");
  EXPECT_EQ(encoder_id(EncoderKind::Libx264), "cpu");
  EXPECT_TRUE(encoder_id(EncoderKind::None).empty());
  EXPECT_TRUE(encoder_log_name(EncoderKind::None).empty());
}

TEST(CollectEncoderInfos, OneRecordPerCodeInOrder) {
  std::vector<EncoderInfo> expected = {
      {"cpu", "CPU (libx264)", false},
      {"h264_nvenc", "NVIDIA NVENC (GPU)", true},
      {"h264_qsv", "Intel Quick Sync (GPU)", true},
  };
  EXPECT_EQ(collect_encoder_infos({EncoderKind::Libx264, EncoderKind::Nvenc, EncoderKind::Qsv}), expected);
  EXPECT_TRUE(collect_encoder_infos({}).empty());
  // Duplicates are kept, not merged. The legacy record carries its own id rather than the ffmpeg
  // name it shares with the modern mode, just as the CPU record carries "cpu".
  auto dup = collect_encoder_infos({EncoderKind::NvencLegacy, EncoderKind::NvencLegacy});
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup[1], (EncoderInfo{"h264_nvenc_legacy", "NVIDIA NVENC Compat (GPU)", true}));
}

}  // namespace
}  // namespace vorlin::gpu
