// The first video command of a process pays for the encoder detection (its
// test encodes); the second one does not. Both compress the same clip.
// Afterwards, for scale: the same four test encodes started side by side
// outside the detection, which is what the first command's extra time
// can at best come down to.

#include <future>
#include <iostream>
#include <vector>

#include "lib/ffmpeg/context.hpp"
#include "lib/sys/gpu/detection.hpp"
#include "video_bench_common.hpp"

using namespace vorlin;

int main() {
  bench::Setup s;

  CompressVideoRequest req;
  req.videoPath = s.clip.string();
  req.convertToExtension = "mp4";
  req.presetName = "thunderbolt";
  req.videoId = "first";
  req.quality = 101;
  req.dimensions = ImageDimensions{320, 180};

  auto run = [&] {
    auto r = test::run_task(ffmpeg::compress_video(s.app, req));
    if (!r) std::cerr << "compress_video failed: " << r.error() << "\n";
  };
  const double first = bench::seconds_of(run);
  const double second = bench::seconds_of(run);
  // The context alone, now that detection has run.
  const double context = bench::seconds_of([&] { (void)ffmpeg::prepare_ffmpeg_context(s.app); });

  // The four test encodes of a detection, each its own ffmpeg, side by side.
  const double side_by_side = bench::seconds_of([&] {
    std::vector<std::future<void>> runs;
    const std::vector<std::string> none;
    const std::pair<const char*, const std::vector<std::string>*> probes[] = {
        {"h264_nvenc", &gpu::NVENC_MODERN_PROBE_ARGS},
        {"h264_nvenc", &gpu::NVENC_LEGACY_PROBE_ARGS},
        {"h264_amf", &none},
        {"h264_qsv", &none}};
    for (const auto& [encoder, extra] : probes) {
      auto cmd = s.app->sidecar_command(app::kFfmpegProgram);
      if (!cmd) continue;
      cmd->args({"-f", "lavfi", "-i", "color=c=black:s=256x256", "-c:v", encoder});
      cmd->args(*extra);
      cmd->args({"-vframes", "1", "-f", "null", "-"});
      runs.push_back(std::async(std::launch::async, [c = std::move(cmd).value()] { (void)c.output(); }));
    }
    for (auto& r : runs) r.get();
  });

  std::printf("first compress_video (detection included): %.3f s\n", first);
  std::printf("second compress_video:                     %.3f s\n", second);
  std::printf("a context once detection has run:          %.6f s\n", context);
  std::printf("four test encodes side by side, alone:     %.3f s\n", side_by_side);
  std::printf("ratio first / second: %.3f\n", first / second);
  return 0;
}
