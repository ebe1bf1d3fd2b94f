#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "gpu_fixture.hpp"
#include "lib/ffmpeg/context.hpp"
#include "platform/os_error.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::test {
namespace {

using gpu::EncoderKind;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

const EncoderInfo kCpu{"cpu", "CPU (libx264)", false};
const std::string kGpu(log::kGpu);

std::vector<std::string> probe_args(const std::string& encoder, const std::vector<std::string>& extra) {
  std::vector<std::string> a = {"-f", "lavfi", "-i", "color=c=black:s=256x256", "-c:v", encoder};
  a.insert(a.end(), extra.begin(), extra.end());
  a.insert(a.end(), {"-vframes", "1", "-f", "null", "-"});
  return a;
}

using DetectionTest = EncoderTest;

// This machine has no GPU: the real ffmpeg, reached through the stand-in
// so its calls are recorded, fails every hardware probe.
TEST_F(DetectionTest, WithoutGpuTheRealFfmpegLeavesOnlyTheCpu) {
  StandinFfmpeg passthrough;  // nothing configured: every call runs the real ffmpeg
  auto answer = gpu::get_available_video_encoders(passthrough.app());
  EXPECT_EQ(answer, std::vector<EncoderInfo>{kCpu});

  // The four test encodes run side by side, so they start in any order.
  auto calls = passthrough.calls();
  std::sort(calls.begin(), calls.end());
  std::vector<std::vector<std::string>> expected = {probe_args("h264_nvenc", gpu::NVENC_MODERN_PROBE_ARGS),
                                                    probe_args("h264_nvenc", gpu::NVENC_LEGACY_PROBE_ARGS),
                                                    probe_args("h264_amf", {}), probe_args("h264_qsv", {})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);

  EXPECT_TRUE(capture.has(kGpu, info, "No working NVENC encoder found"));
  // Each failed probe leaves one debug record with ffmpeg's status and
  // stderr, in detection order whatever order the probes ended in.
  std::vector<std::string> failed;
  for (const auto& r : capture.records())
    if (r.target == kGpu && r.level == debug) failed.push_back(r.text);
  ASSERT_EQ(failed.size(), 4u);
  EXPECT_EQ(failed[0].rfind("Encoder h264_nvenc (extra: [\"-preset\", \"p7\", \"-tune\", \"hq\", \"-multipass\", "
                            "\"qres\"]) failed dummy test. Status: exit code: ",
                            0),
            0u)
      << failed[0];
  EXPECT_EQ(failed[1].rfind("Encoder h264_nvenc (extra: [\"-preset\", \"slow\", \"-spatial-aq\", \"1\"]) failed "
                            "dummy test. Status: exit code: ",
                            0),
            0u)
      << failed[1];
  EXPECT_EQ(failed[2].rfind("Encoder h264_amf (extra: []) failed dummy test. Status: exit code: ", 0), 0u) << failed[2];
  EXPECT_NE(failed[3].find(", Stderr: "), std::string::npos);
  EXPECT_FALSE(capture.contains("detected"));

  // A second call probes nothing and logs nothing.
  const auto before = capture.records().size();
  EXPECT_EQ(gpu::get_available_video_encoders(passthrough.app()), std::vector<EncoderInfo>{kCpu});
  EXPECT_EQ(passthrough.calls().size(), 4u);
  EXPECT_EQ(capture.records().size(), before);
}

// The program shipped beside the test binary, as the real application
// finds it.
TEST_F(DetectionTest, ShippedProgramBesideTheExecutable) {
  auto app = std::make_shared<app::InProcessApp>();
  EXPECT_EQ(gpu::detect_available_encoders(*app), std::vector<EncoderKind>{EncoderKind::Libx264});
  EXPECT_FALSE(capture.contains("Failed to execute FFmpeg"));
  EXPECT_EQ(capture.count("No working NVENC encoder found"), 1u);
}

// The legacy test encode runs alongside the modern one (so detection waits
// for one round of test encodes, not two), but when the modern mode works
// its result is neither used nor logged.
TEST_F(DetectionTest, ModernNvencLeavesTheLegacyProbeUnused) {
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  auto answer = gpu::get_available_video_encoders(standin.app());
  EXPECT_EQ(answer, (std::vector<EncoderInfo>{kCpu, {"h264_nvenc", "NVIDIA NVENC (GPU)", true}}));
  EXPECT_EQ(sorted(called_encoders()), sorted(kProbeKeys));
  EXPECT_TRUE(capture.has(kGpu, info, "Modern NVENC detected (p7/tune hq/multipass supported)"));
  EXPECT_FALSE(capture.contains("No working NVENC"));
  EXPECT_FALSE(capture.contains("\"slow\""));  // the legacy probe's failure record
}

TEST_F(DetectionTest, OnlyLegacyNvenc) {
  standin.set("h264_nvenc:slow", StandinMode::Ok);
  auto answer = gpu::get_available_video_encoders(standin.app());
  EXPECT_EQ(answer, (std::vector<EncoderInfo>{kCpu, {"h264_nvenc_legacy", "NVIDIA NVENC Compat (GPU)", true}}));
  EXPECT_EQ(sorted(called_encoders()), sorted(kProbeKeys));
  EXPECT_TRUE(capture.has(kGpu, info, "Legacy NVENC detected (using slow/fast presets for compatibility)"));
}

TEST_F(DetectionTest, EveryProbeWorkingGivesDetectionOrder) {
  for (const auto& k : kProbeKeys) standin.set(k, StandinMode::Ok);
  EXPECT_EQ(gpu::detect_available_encoders(*standin.app()),
            (std::vector<EncoderKind>{EncoderKind::Libx264, EncoderKind::Nvenc, EncoderKind::Amf, EncoderKind::Qsv}));
  EXPECT_EQ(standin.calls().size(), 4u);
}

// Every combination of the four test encodes passing and failing gives the
// list, the default encoder and the records of probes run one after
// another: the legacy mode counts only when the modern one failed, then
// AMF, then Quick Sync.
TEST_F(DetectionTest, EveryCombinationOfProbesGivesTheListInDetectionOrder) {
  ScopedDataHome home(standin.dir());
  for (unsigned mask = 0; mask < 16; ++mask) {
    SCOPED_TRACE("passing probes mask " + std::to_string(mask));
    const bool modern = mask & 1, legacy = mask & 2, amf = mask & 4, qsv = mask & 8;
    gpu::detail::reset_encoder_caches_for_tests();
    standin.clear_calls();
    for (std::size_t i = 0; i < kProbeKeys.size(); ++i)
      standin.set(kProbeKeys[i], (mask >> i) & 1 ? StandinMode::Ok : StandinMode::Fail);

    std::vector<EncoderKind> expected{EncoderKind::Libx264};
    std::vector<std::string> failed;  // the failure records, in detection order
    std::string nvenc_record;
    if (modern) {
      expected.push_back(EncoderKind::Nvenc);
      nvenc_record = "Modern NVENC detected (p7/tune hq/multipass supported)";
    } else {
      failed.push_back("h264_nvenc (extra: [\"-preset\", \"p7\"");
      if (legacy) {
        expected.push_back(EncoderKind::NvencLegacy);
        nvenc_record = "Legacy NVENC detected (using slow/fast presets for compatibility)";
      } else {
        failed.push_back("h264_nvenc (extra: [\"-preset\", \"slow\"");
        nvenc_record = "No working NVENC encoder found";
      }
    }
    if (amf)
      expected.push_back(EncoderKind::Amf);
    else
      failed.push_back("h264_amf (extra: [])");
    if (qsv)
      expected.push_back(EncoderKind::Qsv);
    else
      failed.push_back("h264_qsv (extra: [])");
    const EncoderKind expected_default = expected.size() > 1 ? expected[1] : EncoderKind::Libx264;

    const auto before = capture.records().size();
    auto ctx = ffmpeg::prepare_ffmpeg_context(standin.app());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->defaultEncoder, expected_default);
    EXPECT_EQ(gpu::detect_available_encoders(*standin.app()), expected);
    std::vector<EncoderInfo> infos = gpu::get_available_video_encoders(standin.app());
    EXPECT_EQ(infos, gpu::collect_encoder_infos(expected));
    EXPECT_EQ(sorted(called_encoders()), sorted(kProbeKeys));  // one detection, each test encode once

    std::vector<std::string> debug_records;
    std::size_t nvenc_records = 0;
    const auto records = capture.records();
    for (std::size_t i = before; i < records.size(); ++i) {
      const auto& r = records[i];
      if (r.target == kGpu && r.level == debug) debug_records.push_back(r.text);
      if (r.text == nvenc_record) ++nvenc_records;
    }
    EXPECT_EQ(nvenc_records, 1u);
    ASSERT_EQ(debug_records.size(), failed.size());
    for (std::size_t i = 0; i < failed.size(); ++i)
      EXPECT_EQ(debug_records[i].rfind("Encoder " + failed[i], 0), 0u) << debug_records[i];
    EXPECT_TRUE(capture.has(kGpu, info,
                            "Cached best H.264 encoder: " + std::string(gpu::encoder_log_name(expected_default)) +
                                " (" + std::string(gpu::encoder_ffmpeg_name(expected_default)) + ")"));
  }
}

// The four test encodes run at the same time: each waits (up to ten
// seconds) until all four are running, which probes run one after another
// never reach.
TEST_F(DetectionTest, TheFourTestEncodesRunAtTheSameTime) {
  for (const auto& k : kProbeKeys) standin.set(k, StandinMode::Meet);
  EXPECT_EQ(gpu::detect_available_encoders(*standin.app()), std::vector<EncoderKind>{EncoderKind::Libx264});
  std::size_t met = 0;
  for (const auto& r : capture.records())
    if (r.level == debug && r.target == kGpu) {
      EXPECT_EQ(r.text.find("alone"), std::string::npos) << r.text;
      if (r.text.find("[standin] met") != std::string::npos) ++met;
    }
  EXPECT_EQ(met, 4u);
}

TEST_F(DetectionTest, MissingProgramFailsEveryProbeWithTheSystemText) {
  standin.remove_program();
  auto answer = gpu::get_available_video_encoders(standin.app());
  EXPECT_EQ(answer, std::vector<EncoderInfo>{kCpu});
  const std::string reason = platform::os_error_text(ENOENT);
  EXPECT_EQ(capture.count("Failed to execute FFmpeg for h264_nvenc test: " + reason), 2u);
  EXPECT_TRUE(capture.has(kGpu, warn, "Failed to execute FFmpeg for h264_amf test: " + reason));
  EXPECT_TRUE(capture.has(kGpu, warn, "Failed to execute FFmpeg for h264_qsv test: " + reason));
  EXPECT_TRUE(capture.has(kGpu, info, "No working NVENC encoder found"));
  // The detection ran and is kept: the process does not probe again.
  EXPECT_EQ(gpu::detail::available_encoders_snapshot(), std::vector<EncoderKind>{EncoderKind::Libx264});
}

TEST_F(DetectionTest, MarkingAFailedEncoderDropsItWithoutNewProbes) {
  standin.set("h264_amf", StandinMode::Ok);
  standin.set("h264_qsv", StandinMode::Ok);
  auto first = gpu::get_available_video_encoders(standin.app());
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].id, "h264_amf");
  standin.clear_calls();

  gpu::mark_encoder_failed(EncoderKind::Amf);
  EXPECT_TRUE(capture.has(kGpu, warn, "Marking encoder Amf as failed at runtime"));
  auto after = gpu::get_available_video_encoders(standin.app());
  EXPECT_EQ(after, (std::vector<EncoderInfo>{kCpu, {"h264_qsv", "Intel Quick Sync (GPU)", true}}));
  EXPECT_TRUE(standin.calls().empty());
  EXPECT_EQ(gpu::detail::best_encoder_snapshot(), EncoderKind::None);
}

TEST_F(DetectionTest, MarkingBeforeAnyDetectionOnlyClearsTheDefault) {
  gpu::mark_encoder_failed(EncoderKind::Nvenc);
  EXPECT_TRUE(capture.has(kGpu, warn, "Marking encoder Nvenc as failed at runtime"));
  EXPECT_FALSE(gpu::detail::available_encoders_snapshot().has_value());
  EXPECT_EQ(gpu::detail::best_encoder_snapshot(), EncoderKind::None);
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(DetectionTest, NoFfmpegCommandAnswersTheCpuAndLeavesTheCaches) {
  auto app = std::make_shared<NoSidecarApp>();
  EXPECT_EQ(gpu::get_available_video_encoders(app), std::vector<EncoderInfo>{kCpu});
  EXPECT_FALSE(gpu::detail::available_encoders_snapshot().has_value());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(DetectionTest, ConcurrentCallersShareOneDetection) {
  standin.set("h264_amf", StandinMode::Ok);
  ScopedDataHome home(standin.dir());
  std::vector<std::thread> threads;
  std::vector<EncoderKind> defaults(4, EncoderKind::None);
  std::vector<std::vector<EncoderInfo>> answers(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        auto ctx = ffmpeg::prepare_ffmpeg_context(standin.app());
        if (ctx) defaults[i] = ctx->defaultEncoder;
      } else {
        answers[i] = gpu::get_available_video_encoders(standin.app());
      }
    });
  for (auto& t : threads) t.join();

  EXPECT_EQ(standin.calls().size(), 4u);  // one detection: four probes
  EXPECT_EQ(capture.count("No working NVENC encoder found"), 1u);
  EXPECT_EQ(capture.count("Cached best H.264 encoder: Amf (h264_amf)"), 1u);
  EXPECT_EQ(defaults[0], EncoderKind::Amf);
  EXPECT_EQ(defaults[2], EncoderKind::Amf);
  for (int i : {1, 3}) EXPECT_EQ(answers[i].size(), 2u);
}

}  // namespace
}  // namespace vorlin::test
