// The stand-in ffmpeg itself: the encode paths that the video-job tests
// rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/standin_ffmpeg.hpp"

namespace vorlin::test {
namespace {

namespace fs = std::filesystem;

platform::Output run(const StandinFfmpeg& s, const std::vector<std::string>& args) {
  auto cmd = s.app()->sidecar_command(app::kFfmpegProgram);
  EXPECT_TRUE(cmd);
  cmd->args(args);
  auto out = cmd->output();
  EXPECT_TRUE(out) << out.error();
  return out ? *out : platform::Output{};
}

// A one-second 64x64 test source at 10 frames a second, with progress written to stdout, in the
// shape of a real encode.
std::vector<std::string> encode_args(const std::string& encoder, const fs::path& output) {
  return {"-f",        "lavfi",    "-i",       "testsrc2=size=64x64:rate=10:duration=1",
          "-progress", "-",        "-nostats", "-c:v",
          encoder,     "-pix_fmt", "yuv420p",  output.string(),
          "-y"};
}

// Ok writes a file of the set output size and reports progress to the end. Short writes 500 bytes
// and still succeeds. EncodeFail exits with 1, writes to stderr and leaves no file.
TEST(StandinFfmpeg, FakeEncodesByMode) {
  StandinFfmpeg s;
  s.set("h264_nvenc", StandinMode::Ok);
  s.set("h264_amf", StandinMode::Short);
  s.set("h264_qsv", StandinMode::EncodeFail);
  s.set_output_bytes(2048);

  const fs::path ok = s.dir() / "ok out.mp4";
  auto a = run(s, encode_args("h264_nvenc", ok));
  EXPECT_TRUE(a.status.success());
  EXPECT_NE(a.stdout_bytes.find("out_time=00:00:01.000000\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(ok), 2048u);

  const fs::path shortOut = s.dir() / "short.mp4";
  EXPECT_TRUE(run(s, encode_args("h264_amf", shortOut)).status.success());
  EXPECT_EQ(fs::file_size(shortOut), 500u);

  const fs::path failed = s.dir() / "failed.mp4";
  auto c = run(s, encode_args("h264_qsv", failed));
  EXPECT_EQ(c.status.code, 1);
  EXPECT_FALSE(c.stderr_bytes.empty());
  EXPECT_FALSE(fs::exists(failed));
  // The same encoder passes a probe.
  EXPECT_TRUE(
      run(s, {"-f", "lavfi", "-i", "color=c=black:s=256x256", "-c:v", "h264_qsv", "-vframes", "1", "-f", "null", "-"})
          .status.success());

  // Every run is recorded with its full arguments in order, the probe included.
  auto calls = s.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], encode_args("h264_nvenc", ok));
  EXPECT_TRUE(StandinFfmpeg::is_probe(calls[3]));
  EXPECT_EQ(StandinFfmpeg::value_after(calls[1], "-c:v"), "h264_amf");
}

// An encoder with no mode set passes through to the real ffmpeg, which produces a real file larger
// than 1 KiB.
TEST(StandinFfmpeg, UnconfiguredEncodersRunTheRealFfmpeg) {
  StandinFfmpeg s;
  const fs::path out = s.dir() / "real.mp4";
  auto r = run(s, encode_args("libx264", out));
  EXPECT_TRUE(r.status.success()) << r.stderr_bytes;
  EXPECT_NE(r.stdout_bytes.find("progress=end"), std::string::npos);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_GT(fs::file_size(out), 1024u);
}

TEST(StandinFfmpeg, MissingProgramCannotStart) {
  StandinFfmpeg s;
  s.remove_program();
  auto cmd = s.app()->sidecar_command(app::kFfmpegProgram);
  ASSERT_TRUE(cmd);
  // The command is still built, but running it fails and nothing is recorded.
  EXPECT_FALSE(cmd->output());
  EXPECT_TRUE(s.calls().empty());
}

}  // namespace
}  // namespace vorlin::test
