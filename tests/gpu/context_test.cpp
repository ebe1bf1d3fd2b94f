/*
 * Tests ffmpeg::prepare_ffmpeg_context together with the encoder detection it relies on: which
 * default encoder it picks, that a stored detection is reused without new test encodes, and that
 * gpu::mark_encoder_failed makes it choose again from what remains. A count of four recorded
 * ffmpeg calls is one full detection. Each test runs under ContextTest, which points the data home
 * at a fresh TempDir, and ScopedEnv clears variables for one test so the missing-folder error can
 * be reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "gpu_fixture.hpp"
#include "lib/ffmpeg/context.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::test {
namespace {

using gpu::EncoderKind;
using spdlog::level::info;

const std::string kGpu(log::kGpu);

// Sets or clears an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  // The old value is saved before any change so the destructor can put it back; a null value
  // unsets the variable. Only the name pointer is kept, so it must outlive the object, as the
  // string literals here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// data is declared before home, so the folder exists before ScopedDataHome uses it and is removed
// only after it is undone.
class ContextTest : public EncoderTest {
 protected:
  TempDir data;
  ScopedDataHome home{data.path()};
};

TEST_F(ContextTest, CpuOnlyMachineWithTheRealFfmpeg) {
  StandinFfmpeg passthrough;  // records the calls, runs the real ffmpeg
  auto ctx = ffmpeg::prepare_ffmpeg_context(passthrough.app());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->defaultEncoder, EncoderKind::Libx264);
  EXPECT_EQ(passthrough.calls().size(), 4u);
  EXPECT_TRUE(capture.has(kGpu, info, "Cached best H.264 encoder: Libx264 (libx264)"));

  // The context's own command: the shipped program, no arguments yet.
  EXPECT_EQ(ctx->command.program(), passthrough.program());
  EXPECT_TRUE(ctx->command.arguments().empty());
  EXPECT_EQ(ctx->app, passthrough.app());
  // The assets folder is the data home, then the application folder, then "assets".
  EXPECT_EQ(ffmpeg::assets_dir_string(*ctx), data.path().string() + "/com.vorlintashmer.app/assets");
  EXPECT_FALSE(std::filesystem::exists(ctx->assetsDir));  // neither made nor checked here
}

// With legacy NVENC and Quick Sync both passing, detection order makes NvencLegacy the default,
// ahead of Qsv.
TEST_F(ContextTest, LegacyNvencAndQuickSyncThenAFailedEncode) {
  standin.set("h264_nvenc:slow", StandinMode::Ok);
  standin.set("h264_qsv", StandinMode::Ok);
  auto first = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->defaultEncoder, EncoderKind::NvencLegacy);
  EXPECT_EQ(gpu::detail::available_encoders_snapshot(),
            (std::vector<EncoderKind>{EncoderKind::Libx264, EncoderKind::NvencLegacy, EncoderKind::Qsv}));
  EXPECT_TRUE(capture.has(kGpu, info, "Cached best H.264 encoder: NvencLegacy (h264_nvenc)"));
  EXPECT_EQ(standin.calls().size(), 4u);

  // A second context reads the stored default: no probe, no record.
  const auto records = capture.records().size();
  auto second = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->defaultEncoder, EncoderKind::NvencLegacy);
  EXPECT_EQ(capture.records().size(), records);
  EXPECT_EQ(standin.calls().size(), 4u);

  // The default goes with the failed encoder and is decided again from what
  // is left, still without probing.
  gpu::mark_encoder_failed(EncoderKind::NvencLegacy);
  auto third = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->defaultEncoder, EncoderKind::Qsv);
  EXPECT_TRUE(capture.has(kGpu, info, "Cached best H.264 encoder: Qsv (h264_qsv)"));
  EXPECT_EQ(standin.calls().size(), 4u);
}

TEST_F(ContextTest, AnEarlierListIsOnlyReadForTheDefault) {
  standin.set("h264_amf", StandinMode::Ok);
  // Two entries are the CPU and AMF; the context below reuses that stored list and makes no ffmpeg
  // call.
  ASSERT_EQ(gpu::get_available_video_encoders(standin.app()).size(), 2u);
  standin.clear_calls();
  auto ctx = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->defaultEncoder, EncoderKind::Amf);
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(ContextTest, MissingProgramStillGivesAContextOnTheCpu) {
  standin.remove_program();
  auto ctx = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->defaultEncoder, EncoderKind::Libx264);
  EXPECT_EQ(capture.count("Cached best H.264 encoder: Libx264 (libx264)"), 1u);
}

// Both threads race into preparation, yet only four calls and one log record appear, so they
// shared a single detection.
TEST_F(ContextTest, TwoContextsAtOnceDetectOnce) {
  standin.set("h264_nvenc:p7", StandinMode::Ok);
  std::optional<EncoderKind> a, b;
  std::thread t1([&] {
    if (auto c = ffmpeg::prepare_ffmpeg_context(standin.app())) a = c->defaultEncoder;
  });
  std::thread t2([&] {
    if (auto c = ffmpeg::prepare_ffmpeg_context(standin.app())) b = c->defaultEncoder;
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a, EncoderKind::Nvenc);
  EXPECT_EQ(b, EncoderKind::Nvenc);
  EXPECT_EQ(standin.calls().size(), 4u);  // one detection
  EXPECT_EQ(capture.count("Cached best H.264 encoder: Nvenc (h264_nvenc)"), 1u);
}

TEST_F(ContextTest, NoFfmpegCommandIsASidecarError) {
  auto app = std::make_shared<NoSidecarApp>();
  auto ctx = ffmpeg::prepare_ffmpeg_context(app);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "[ffmpeg-sidecar]: current executable path has no parent");
  // Failing before detection leaves both the encoder list and the default unset.
  EXPECT_FALSE(gpu::detail::available_encoders_snapshot().has_value());
  EXPECT_EQ(gpu::detail::best_encoder_snapshot(), EncoderKind::None);
}

TEST_F(ContextTest, NoAppDataFolder) {
  standin.set("h264_qsv", StandinMode::Ok);
  // Clearing both variables leaves no data folder to find; ScopedEnv restores them when the test
  // ends.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv homeVar("HOME", nullptr);
  auto ctx = ffmpeg::prepare_ffmpeg_context(standin.app());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "Application app directory is not setup correctly.");
  // The default was decided before the folder was looked for, and is kept.
  EXPECT_EQ(gpu::detail::best_encoder_snapshot(), EncoderKind::Qsv);
}

}  // namespace
}  // namespace vorlin::test
