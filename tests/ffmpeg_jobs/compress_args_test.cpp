/*
 * Checks the argument lists that build_compress_video_args builds for ffmpeg, along with the two
 * helpers it rests on, base_quality and build_video_filter. Every list starts with the same
 * input-and-progress head and ends with the output path and -y. What lies between depends on the
 * encoder kind, the preset text, the quality number, the transform history, the frame rate, muting
 * and the output extension. Table-driven cases pin down the encoder part and the filter chain, and
 * one test runs WebM lists through the real ffmpeg and checks the result with ffprobe. The builder
 * echoes its final filter on stdout, so every call is wrapped in a stdout capture.
 */
#include "lib/ffmpeg/compress_args.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ffmpeg_jobs/job_support.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::ffmpeg {
namespace {

using gpu::EncoderKind;
using nlohmann::json;
using ::testing::ElementsAreArray;
using Args = std::vector<std::string>;

// The input plus the arguments every list begins with: progress is written to stdout ("-") and
// only errors are logged.
const Args kHead = {"-i", "in.mov", "-hide_banner", "-progress", "-", "-nostats", "-loglevel", "error"};

// Joins argument lists in order, so expected lists can be built from shared pieces.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Wraps each JSON entry as a TransformEntry whatever its shape, so malformed entries reach the
// filter builder unchanged.
std::vector<TransformEntry> history(const json& entries) {
  std::vector<TransformEntry> h;
  for (const auto& e : entries) h.push_back(TransformEntry{e});
  return h;
}

// Options with only the encoder and quality set; every other field keeps its default.
CompressVideoOptions opts(EncoderKind enc, std::uint16_t quality) {
  CompressVideoOptions o;
  o.encoder = enc;
  o.quality = quality;
  return o;
}

// libx264 with ironclad at quality 50: base_quality gives 30, which becomes -crf 30, with the slow
// preset. The even-size pad is the only filter, and it is also echoed on stdout.
TEST(CompressArgs, Libx264IroncladIsTheWholeList) {
  testing::internal::CaptureStdout();
  auto a =
      build_compress_video_args("in.mov", "/c/out.mp4", "mp4", std::string("ironclad"), opts(EncoderKind::Libx264, 50));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>>>>Final vf filter pad=ceil(iw/2)*2:ceil(ih/2)*2\n");
  EXPECT_THAT(a, ElementsAreArray(concat(
                     {kHead,
                      {"-b:v", "0", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-c:v", "libx264", "-preset",
                       "slow", "-crf", "30", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "/c/out.mp4", "-y"}})));
}

// One row of the encoder table: the arguments expected between kHead and -vf for a given kind,
// preset text and quality.
struct EncoderPartCase {
  EncoderKind enc;
  std::optional<std::string> preset;
  std::uint16_t quality;
  Args part;  // between the head and "-vf"
};

// Shows a case as encoder/preset/quality in gtest output, with (none) standing for no preset.
void PrintTo(const EncoderPartCase& c, std::ostream* os) {
  *os << gpu::encoder_log_name(c.enc) << "/" << c.preset.value_or("(none)") << "/" << c.quality;
}

class EncoderPart : public testing::TestWithParam<EncoderPartCase> {};

// No transforms or dimensions are set, so the filter is the bare pad and only the encoder part
// varies. The stdout echo is read and thrown away.
TEST_P(EncoderPart, FollowsTheTables) {
  const auto& c = GetParam();
  testing::internal::CaptureStdout();
  auto a = build_compress_video_args("in.mov", "o.mp4", "mp4", c.preset, opts(c.enc, c.quality));
  testing::internal::GetCapturedStdout();
  Args expected = concat({kHead, c.part, {"-vf", std::string(EVEN_SIZE_PAD), "o.mp4", "-y"}});
  EXPECT_THAT(a, ElementsAreArray(expected));
}

// kTail appears only when a preset is given, even an empty one. The std::nullopt Qsv row and the
// nullopt WebM cases have no kTail.
const Args kTail = {"-pix_fmt", "yuv420p", "-movflags", "+faststart"};

// In these rows the quality goes through base_quality and then a per-encoder step. Quality 101
// gives base 28 and nvenc -cq 32; quality 75 gives 27 and the legacy -qp 31; quality 9 gives 35
// and AMF's qp 38; quality 100 gives 24 and QSV's -global_quality 27; libx264's -crf takes the
// base unchanged (0 gives 36).
INSTANTIATE_TEST_SUITE_P(
    Tables, EncoderPart,
    testing::Values(
        EncoderPartCase{EncoderKind::Nvenc, "thunderbolt", 101,
                        concat({{"-tune", "hq", "-multipass", "qres", "-spatial-aq", "1", "-temporal-aq", "1"},
                                kTail,
                                {"-c:v", "h264_nvenc", "-rc", "vbr_hq", "-cq", "32", "-b:v", "0", "-preset", "p4"}})},
        EncoderPartCase{EncoderKind::Qsv, std::nullopt, 100, {"-c:v", "h264_qsv", "-global_quality", "27"}},
        EncoderPartCase{EncoderKind::Libx264, "thunderbolt", 0,
                        concat({{"-b:v", "0"}, kTail, {"-c:v", "libx264", "-crf", "36"}})},
        EncoderPartCase{EncoderKind::NvencLegacy, "ironclad", 75,
                        concat({{"-spatial-aq", "1"},
                                kTail,
                                {"-c:v", "h264_nvenc", "-preset", "slow", "-rc", "constqp", "-qp", "31"}})},
        EncoderPartCase{EncoderKind::Amf, "thunderbolt", 9,
                        concat({{"-enforce_hrd", "1", "-filler_data", "0", "-high_profile_tier", "1"},
                                kTail,
                                {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "38", "-qp_p", "38", "-qp_b", "38",
                                 "-quality", "speed"}})},
        // Any preset text but the exact "thunderbolt" is the quality preset.
        EncoderPartCase{EncoderKind::Qsv, "Thunderbolt", 65535,
                        concat({{"-look_ahead", "1", "-look_ahead_depth", "60"},
                                kTail,
                                {"-c:v", "h264_qsv", "-preset", "veryslow", "-global_quality", "31"}})},
        EncoderPartCase{EncoderKind::Amf, "", 50,
                        concat({{"-enforce_hrd", "1", "-filler_data", "0", "-high_profile_tier", "1"},
                                kTail,
                                {"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", "33", "-qp_p", "33",
                                 "-qp_b", "33"}})}));

// The base runs from 36 at qualities 0 to 8 down to 24 at 100. Any quality above 100, up to the
// largest uint16, gives 28.
TEST(CompressArgs, BaseQualityStaysWithinItsRange) {
  const std::pair<std::uint16_t, int> cases[] = {{0, 36},  {8, 36},   {9, 35},   {50, 30},
                                                 {75, 27}, {100, 24}, {101, 28}, {65535, 28}};
  for (auto [q, b] : cases) EXPECT_EQ(base_quality(q), b) << q;
}

// A named transform history, an optional target size, and the exact -vf chain expected from them.
struct FilterCase {
  const char* name;
  json entries;
  std::optional<ImageDimensions> dims;
  std::string chain;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filter : public testing::TestWithParam<FilterCase> {};

TEST_P(Filter, Chain) {
  const auto& c = GetParam();
  EXPECT_EQ(build_video_filter(history(c.entries), c.dims), c.chain);
}

// The even-size pad that closes every chain. It appears alone when nothing else applies.
const std::string kPad(EVEN_SIZE_PAD);

INSTANTIATE_TEST_SUITE_P(
    Transforms, Filter,
    testing::Values(
        FilterCase{"full", json::parse(R"([{"type":"rotate","value":-90},
                                   {"type":"flip","value":{"horizontal":true,"vertical":true}},
                                   {"type":"crop","value":{"top":10,"left":20,"width":640.5,"height":359.5}},
                                   {"type":"rotate","value":450}])"),
                   ImageDimensions{1280, 720},
                   "transpose=2,hflip,vflip,transpose=1,crop=641:360:20:10,scale=1280:720," + kPad},
        FilterCase{"rotations_that_add_nothing",
                   json::parse(R"([{"type":"rotate","value":360},{"type":"rotate","value":0},
                                   {"type":"rotate","value":45},{"type":"rotate","value":90.0},
                                   {"type":"rotate","value":1e2},{"type":"rotate","value":"90"},
                                   {"type":"rotate","value":18446744073709551615}])"),
                   std::nullopt, kPad},
        FilterCase{"minus_450_and_180s", json::parse(R"([{"type":"rotate","value":-450},{"type":"rotate","value":180},
                                   {"type":"rotate","value":-180},{"type":"rotate","value":-270}])"),
                   std::nullopt, "transpose=2,hflip,vflip,hflip,vflip,transpose=1," + kPad},
        FilterCase{"last_crop_wins_and_goes_last",
                   json::parse(R"([{"type":"crop","value":{"top":1,"left":2,"width":3,"height":4}},
                                   {"type":"flip","value":{"horizontal":true}},
                                   {"type":"crop","value":{"top":-0.5,"left":2.5,"width":"7","height":8}}])"),
                   std::nullopt, "hflip,crop=0:8:3:-1," + kPad},
        FilterCase{"crop_without_value", json::parse(R"([{"type":"crop"}])"), std::nullopt, "crop=0:0:0:0," + kPad},
        FilterCase{"crop_saturates", json::parse(R"([{"type":"crop","value":{"width":1e300,"height":-1e300}}])"),
                   std::nullopt, "crop=9223372036854775807:-9223372036854775808:0:0," + kPad},
        FilterCase{"entries_that_add_nothing", json::parse(R"([{"type":"flip","value":{}},{"type":"flip","value":true},
                                   {"type":"flip","value":{"horizontal":1,"vertical":"true"}},
                                   {"type":"Flip","value":{"horizontal":true}},{"type":5,"value":90},
                                   {"value":90},"rotate",42,null,{"type":"zoom","value":2}])"),
                   std::nullopt, kPad},
        FilterCase{"empty", json::array(), ImageDimensions{640, 360}, "scale=640:360," + kPad}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a preset there is no kTail, and quality 101 gives VP9 crf 26. Then come -vf, -r with the
// fps text, -an for muting, and the output, in that order.
TEST(CompressArgs, FrameRateWebmAndMuteComeInOrderBeforeTheOutput) {
  CompressVideoOptions o = opts(EncoderKind::Libx264, 101);
  o.fps = "29.97";
  o.shouldMuteVideo = true;
  o.dimensions = ImageDimensions{320, 240};
  testing::internal::CaptureStdout();
  auto a = build_compress_video_args("in.mov", "o.webm", "webm", std::nullopt, o);
  // The dimensions become a scale placed before the pad.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>>>>Final vf filter scale=320:240," + kPad + "\n");
  EXPECT_THAT(a, ElementsAreArray(concat(
                     {kHead, {"-c:v",      "libvpx-vp9", "-crf",          "26",     "-b:v",     "0",
                              "-row-mt",   "1",          "-tile-columns", "2",      "-threads", "0",
                              "-deadline", "realtime",   "-cpu-used",     "4",      "-vf",      "scale=320:240," + kPad,
                              "-r",        "29.97",      "-an",           "o.webm", "-y"}})));
}

// WebM is VP9 whatever encoder was chosen: the list holds VP9's own constant
// quality, deadline and speed per preset and none of the H.264 encoder's
// arguments (libvpx reads "-tune" and "-quality" with other meanings and
// would refuse NVENC's and AMF's values).
TEST(CompressArgs, WebmIsVp9AloneForEveryEncoderAndPreset) {
  struct Case {
    std::optional<std::string> preset;
    std::uint16_t quality;
    const char* crf;
    const char* deadline;
    const char* cpu_used;
  };
  // Every encoder kind is expected to give the same list for each case, so crf, deadline and
  // cpu-used depend only on the preset and the quality.
  for (EncoderKind encoder :
       {EncoderKind::Libx264, EncoderKind::Nvenc, EncoderKind::NvencLegacy, EncoderKind::Qsv, EncoderKind::Amf}) {
    for (const Case& c :
         {Case{"thunderbolt", 60, "28", "realtime", "4"}, Case{"thunderbolt", 101, "27", "realtime", "4"},
          Case{"ironclad", 60, "28", "good", "3"}, Case{"ironclad", 50, "29", "good", "3"},
          Case{"", 0, "35", "good", "3"}, Case{std::nullopt, 100, "22", "realtime", "4"},
          Case{std::nullopt, 50, "28", "realtime", "4"}}) {
      testing::internal::CaptureStdout();
      auto a = build_compress_video_args("in.mov", "o.webm", "webm", c.preset, opts(encoder, c.quality));
      testing::internal::GetCapturedStdout();
      const Args vp9 = {"-c:v",      "libvpx-vp9", "-crf",          c.crf,     "-b:v",     "0",
                        "-row-mt",   "1",          "-tile-columns", "2",       "-threads", "0",
                        "-deadline", c.deadline,   "-cpu-used",     c.cpu_used};
      const Args output = c.preset ? kTail : Args{};
      EXPECT_THAT(a, ElementsAreArray(concat({kHead, output, vp9, {"-vf", kPad, "o.webm", "-y"}})))
          << gpu::encoder_log_name(encoder) << "/" << c.preset.value_or("(none)") << " quality " << c.quality;
    }
  }
}

// The same lists run by the real ffmpeg: with NVENC's or AMF's arguments in
// them, libvpx would stop on "Unable to parse option value".
TEST(CompressArgs, WebmJobsBuiltForHardwareEncodersRun) {
  test::TempDir dir;
  const auto clip = dir / "clip.mp4";
  // A small clip for the real ffmpeg to encode in each round.
  test::make_clip(clip, 1, "160x90");
  for (EncoderKind encoder : {EncoderKind::Nvenc, EncoderKind::Amf}) {
    for (const char* preset : {"thunderbolt", "ironclad"}) {
      const auto out = dir / (std::string(gpu::encoder_log_name(encoder)) + "-" + preset + ".webm");
      testing::internal::CaptureStdout();
      auto a = build_compress_video_args(clip.string(), out.string(), "webm", std::string(preset), opts(encoder, 60));
      testing::internal::GetCapturedStdout();
      EXPECT_NO_THROW(test::run_ffmpeg(a)) << gpu::encoder_log_name(encoder) << "/" << preset;
      // ffprobe then confirms that the output holds a VP9 video stream for each encoder kind that
      // was asked for.
      auto probe = test::ffprobe(out);
      ASSERT_TRUE(probe.ok) << out;
      const json* video = probe.stream("video");
      ASSERT_NE(video, nullptr) << out;
      EXPECT_EQ((*video)["codec_name"], "vp9") << out;
    }
  }
}

// Only a lowercase webm switches to VP9: WEBM keeps libx264, with crf 28 for quality 101. An empty
// fps string is still passed on as -r with an empty value.
TEST(CompressArgs, UpperCaseWebmKeepsTheEncoderAndEmptyFpsIsPassedOn) {
  CompressVideoOptions o = opts(EncoderKind::Libx264, 101);
  o.fps = "";
  testing::internal::CaptureStdout();
  auto a = build_compress_video_args("in.mov", "o.WEBM", "WEBM", std::nullopt, o);
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      a, ElementsAreArray(concat({kHead, {"-c:v", "libx264", "-crf", "28", "-vf", kPad, "-r", "", "o.WEBM", "-y"}})));
}

}  // namespace
}  // namespace vorlin::ffmpeg
