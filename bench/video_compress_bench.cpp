// compress_video against plain ffmpeg with the very same argument list, on
// the same generated clip, in one run: the ratio is what the job adds
// (context, sweep, encoder choice, progress reading and events).

#include <cstdlib>
#include <iostream>

#include "lib/ffmpeg/compress_args.hpp"
#include "video_bench_common.hpp"

using namespace vorlin;

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bench::Setup s;

  CompressVideoRequest req;
  req.videoPath = s.clip.string();
  req.convertToExtension = "mp4";
  req.presetName = "thunderbolt";
  req.preferredEncoder = "cpu";
  req.videoId = "bench";
  req.quality = 60;
  req.dimensions = ImageDimensions{640, 360};

  ffmpeg::CompressVideoOptions opts;
  opts.encoder = gpu::EncoderKind::Libx264;
  opts.quality = req.quality;
  opts.dimensions = req.dimensions;
  const auto plainOut = s.assets() / "plain.mp4";
  const auto args = ffmpeg::build_compress_video_args(req.videoPath, plainOut.string(), req.convertToExtension,
                                                      req.presetName, opts);

  // One job first, so encoder detection is not part of the comparison
  // (video_first_command_bench measures that).
  if (auto warm = test::run_task(ffmpeg::compress_video(s.app, req)); !warm) {
    std::cerr << "compress_video failed: " << warm.error() << "\n";
    return 1;
  }

  std::vector<double> job, plain;
  for (int i = 0; i < reps; ++i) {
    job.push_back(bench::seconds_of([&] {
      auto r = test::run_task(ffmpeg::compress_video(s.app, req));
      if (!r) std::cerr << "compress_video failed: " << r.error() << "\n";
    }));
    plain.push_back(bench::seconds_of([&] {
      platform::Command c(test::system_ffmpeg());
      c.args(args);
      auto out = c.output();
      if (!out || !out->status.success()) std::cerr << "plain ffmpeg failed\n";
    }));
  }
  const double j = bench::median(job), p = bench::median(plain);
  std::printf("clip: 5 s 1280x720 -> 640x360 mp4, thunderbolt, libx264; %d runs each\n", reps);
  std::printf("compress_video median: %.3f s\n", j);
  std::printf("plain ffmpeg median:   %.3f s\n", p);
  std::printf("ratio compress_video / plain ffmpeg: %.3f\n", j / p);
  return 0;
}
