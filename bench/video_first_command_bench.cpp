// The first video command of a process pays for the encoder detection (its
// test encodes); the second one does not. Both compress the same clip.

#include <iostream>

#include "lib/ffmpeg/context.hpp"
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

  std::printf("first compress_video (detection included): %.3f s\n", first);
  std::printf("second compress_video:                     %.3f s\n", second);
  std::printf("a context once detection has run:          %.6f s\n", context);
  std::printf("ratio first / second: %.3f\n", first / second);
  return 0;
}
