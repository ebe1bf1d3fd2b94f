#include <gtest/gtest.h>

#include <optional>

#include "gpu_fixture.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/ffmpeg/encoder_selection.hpp"

namespace vorlin::test {
namespace {

using gpu::EncoderKind;
using spdlog::level::info;
using spdlog::level::warn;

// The ffmpeg logger's name as a std::string, the form passed to capture.has for matching records.
const std::string kFf(log::kFfmpeg);

class SelectionTest : public EncoderTest {
 protected:
  // A context as prepare_ffmpeg_context builds it, with the default given.
  ffmpeg::FfmpegContext context(EncoderKind defaultEncoder) {
    return ffmpeg::FfmpegContext{standin.app(), standin.app()->sidecar_command(app::kFfmpegProgram).value(),
                                 standin.dir() / "assets", defaultEncoder};
  }
  // Runs the detection now, so a test can change the machine afterwards.
  void detect() {
    // Clearing the calls and marking the record count after detection leaves only the selection's
    // own probes and records for the checks that follow.
    gpu::detect_available_encoders(*standin.app());
    standin.clear_calls();
    capture_start = capture.records().size();
  }
  std::size_t records_since_detection() const { return capture.records().size() - capture_start; }

  std::size_t capture_start = 0;
};

// Everything that means "no particular encoder": the default after its live
// check, and never a fallback even when that check fails.
TEST_F(SelectionTest, NoParticularEncoderMeansTheDefault) {
  standin.set("h264_qsv", StandinMode::Ok);
  // Two literals side by side on purpose, so the escape ends before "auto".
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::optional<std::string> requests[] = {std::nullopt,
                                                 "",
                                                 "   ",
                                                 "auto",
                                                 "AUTO",
                                                 " Auto\t",
                                                 "\xC2\xA0"
                                                 "auto\xE3\x80\x80",
                                                 "x264",
                                                 "nvenc-ish"};
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const auto& r : requests) {
    standin.clear_calls();
    // Every request in the list ends on the Qsv default after exactly one live probe, and none of
    // them triggers detection.
    auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Qsv), r);
    EXPECT_EQ(sel.kind, EncoderKind::Qsv) << r.value_or("<none>");
    EXPECT_FALSE(sel.didFallbackToCpu);
    EXPECT_EQ(called_encoders(), std::vector<std::string>{"h264_qsv"}) << r.value_or("<none>");
  }
  // None of these needed the list of usable encoders.
  EXPECT_FALSE(gpu::detail::available_encoders_snapshot().has_value());

  // With the default failing its live probe the job gets the CPU encoder, yet didFallbackToCpu
  // stays false, unlike the named requests that fail in later tests.
  standin.set("h264_qsv", StandinMode::Fail);
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Qsv), std::nullopt);
  EXPECT_EQ(sel.kind, EncoderKind::Libx264);
  EXPECT_FALSE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, warn, "Encoder Qsv failed live probe. Falling back to CPU."));
}

// CPU names, in any letter case and with spaces around them, are taken without a probe or a
// detection.
TEST_F(SelectionTest, CpuIsTakenAtOnce) {
  for (const char* r : {"cpu", "libx264", " CPU "}) {
    auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Nvenc), std::string(r));
    EXPECT_EQ(sel.kind, EncoderKind::Libx264) << r;
    EXPECT_FALSE(sel.didFallbackToCpu);
  }
  EXPECT_TRUE(standin.calls().empty());
  EXPECT_FALSE(gpu::detail::available_encoders_snapshot().has_value());
}

TEST_F(SelectionTest, ModernRequestOnALegacyOnlyMachine) {
  // Only the legacy preset succeeds, so detection lists NvencLegacy and not Nvenc, and the named
  // request is swapped for the listed mode.
  standin.set("h264_nvenc:slow", StandinMode::Ok);
  // Detection runs here, on first need.
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::NvencLegacy), std::string("nvenc"));
  EXPECT_EQ(sel.kind, EncoderKind::NvencLegacy);
  EXPECT_FALSE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, info, "Requested Nvenc not available, using NvencLegacy instead"));
  // The detection's four test encodes (in any order), then the live check.
  auto calls = called_encoders();
  // Four detection encodes plus one live probe, and the live probe is the last call.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.back(), "h264_nvenc:slow");
  calls.pop_back();
  // Sorted because the detection's encodes run concurrently and are recorded in the order their
  // processes started.
  EXPECT_EQ(sorted(calls), sorted(kProbeKeys));
}

TEST_F(SelectionTest, LegacyRequestOnAModernMachine) {
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  detect();
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Nvenc), std::string("h264_nvenc_legacy"));
  EXPECT_EQ(sel.kind, EncoderKind::Nvenc);
  EXPECT_FALSE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, info, "Requested NvencLegacy not available, using Nvenc instead"));
  // Detection's calls were cleared, so this is only the live probe of the modern mode.
  EXPECT_EQ(called_encoders(), std::vector<std::string>{"h264_nvenc:p7"});
}

TEST_F(SelectionTest, ModernNvencFailingLiveFallsToItsLegacyMode) {
  // Detection sees the modern mode. Then the machine changes so that its live probe fails and the
  // legacy preset works.
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  detect();
  standin.set("h264_nvenc:p7", StandinMode::Fail);
  standin.set("h264_nvenc:slow", StandinMode::Ok);
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Nvenc), std::string("h264_nvenc"));
  EXPECT_EQ(sel.kind, EncoderKind::NvencLegacy);
  EXPECT_FALSE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, warn, "Modern NVENC failed live probe. Trying legacy NVENC (compatible presets)..."));
  EXPECT_TRUE(capture.has(kFf, info, "Legacy NVENC works \xE2\x80\x94 using compatible mode for this GPU."));
  EXPECT_EQ(called_encoders(), (std::vector<std::string>{"h264_nvenc:p7", "h264_nvenc:slow"}));
  // A live probe affects only this job.
  EXPECT_EQ(gpu::detail::available_encoders_snapshot(),
            (std::vector<EncoderKind>{EncoderKind::Libx264, EncoderKind::Nvenc}));
}

TEST_F(SelectionTest, BothNvencModesFailingLive) {
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  detect();
  standin.set("h264_nvenc:p7", StandinMode::Fail);
  // The legacy preset still fails from the fixture's set-up, so both modes are out and the job
  // lands on CPU with the flag set.
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Nvenc), std::string("nvenc"));
  EXPECT_EQ(sel.kind, EncoderKind::Libx264);
  EXPECT_TRUE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, warn, "Encoder Nvenc failed live probe. Falling back to CPU."));
  EXPECT_FALSE(capture.contains("Legacy NVENC works"));
}

TEST_F(SelectionTest, AmfFailingLiveFallsBackToCpuButStaysListed) {
  standin.set("h264_amf", StandinMode::Ok);
  detect();
  standin.set("h264_amf", StandinMode::Fail);
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Amf), std::string("h264_amf"));
  EXPECT_EQ(sel.kind, EncoderKind::Libx264);
  EXPECT_TRUE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.has(kFf, warn, "Encoder Amf failed live probe. Falling back to CPU."));
  auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The live probe encodes one black 256x256 frame from lavfi into the null muxer, with no preset
  // for AMF.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-f", "lavfi", "-i", "color=c=black:s=256x256", "-c:v", "h264_amf",
                                                "-vframes", "1", "-f", "null", "-"}));
  // The failed live probe leaves AMF in the cached list, which lists Libx264 first.
  EXPECT_EQ(gpu::detail::available_encoders_snapshot(),
            (std::vector<EncoderKind>{EncoderKind::Libx264, EncoderKind::Amf}));
  EXPECT_EQ(records_since_detection(), 2u);  // the probe's debug record and the warn
}

TEST_F(SelectionTest, UndetectedQuickSyncOnACpuMachine) {
  // With every probe failing, detection lists no GPU encoder. The Quick Sync request goes to CPU
  // without any live probe or log record.
  detect();
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Libx264), std::string("h264_qsv"));
  EXPECT_EQ(sel.kind, EncoderKind::Libx264);
  EXPECT_TRUE(sel.didFallbackToCpu);
  EXPECT_TRUE(standin.calls().empty());
  EXPECT_EQ(records_since_detection(), 0u);
}

TEST_F(SelectionTest, VideoToolboxIsNeverAvailable) {
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  detect();
  // Unlike the undetected Quick Sync request, this one ends on the Nvenc default after its live
  // probe, with the flag clear.
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Nvenc), std::string("h264_videotoolbox"));
  EXPECT_EQ(sel.kind, EncoderKind::Nvenc);
  EXPECT_FALSE(sel.didFallbackToCpu);
  EXPECT_EQ(called_encoders(), std::vector<std::string>{"h264_nvenc:p7"});
}

TEST_F(SelectionTest, MissingProgramFailsTheLiveProbe) {
  standin.set("h264_qsv", StandinMode::Ok);
  detect();
  // The program disappears after detection, so the live probe cannot even start. That counts as a
  // failed probe and is logged with the start error.
  standin.remove_program();
  auto sel = ffmpeg::select_video_encoder(context(EncoderKind::Qsv), std::string("qsv"));
  EXPECT_EQ(sel.kind, EncoderKind::Libx264);
  EXPECT_TRUE(sel.didFallbackToCpu);
  EXPECT_TRUE(capture.contains("Failed to execute FFmpeg for h264_qsv test: "));
}

// Removing the program and finding no log records shows that Libx264 is returned without any
// attempt to run ffmpeg.
TEST(VerifyEncoderLive, CpuNeedsNoProbe) {
  StandinFfmpeg standin;
  standin.remove_program();
  ffmpeg::FfmpegContext ctx{standin.app(), standin.app()->sidecar_command(app::kFfmpegProgram).value(), standin.dir(),
                            EncoderKind::Libx264};
  log::Capture capture;
  EXPECT_EQ(ffmpeg::verify_encoder_live(ctx, EncoderKind::Libx264), EncoderKind::Libx264);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace vorlin::test
