// compress_video against plain ffmpeg with the very same argument list, on
// the same generated clip, in one run: the ratio is what the job adds
// (context, sweep, encoder choice, progress reading and events).

#include <cstdlib>
#include <iostream>
#include <regex>

#include "lib/ffmpeg/compress_args.hpp"
#include "video_bench_common.hpp"

using namespace vorlin;

namespace {

// SSIM of `out` against `ref` as ffmpeg's ssim filter reports it; -1 when
// ffmpeg cannot read one of them.
double ssim_of(const std::filesystem::path& out, const std::filesystem::path& ref) {
  platform::Command c(test::system_ffmpeg());
  c.args({"-hide_banner", "-nostdin", "-i", out.string(), "-i", ref.string(), "-lavfi", "ssim", "-f", "null", "-"});
  auto r = c.output();
  if (!r) return -1;
  std::smatch m;
  static const std::regex all("All:([0-9.]+)");
  if (!std::regex_search(r->stderr_bytes, m, all)) return -1;
  return std::stod(m[1].str());
}

// WebM against MP4 through the command itself, full size, for one preset
// (none: a plain conversion): median times of `reps` jobs each, the two
// formats taking turns so that a change in the machine's load hits both,
// and each output's SSIM against the clip.
void webm_against_mp4(bench::Setup& s, const std::optional<std::string>& preset, int reps) {
  const char* ext[2] = {"mp4", "webm"};
  CompressVideoRequest req[2];
  std::vector<double> times[2];
  std::string path[2];
  for (int k = 0; k < 2; ++k) {
    req[k].videoPath = s.clip.string();
    req[k].convertToExtension = ext[k];
    req[k].presetName = preset;
    req[k].preferredEncoder = "cpu";
    req[k].videoId = std::string("bench-") + ext[k];
    req[k].quality = 60;
  }
  for (int i = 0; i < reps; ++i) {
    for (int k = 0; k < 2; ++k) {
      times[k].push_back(bench::seconds_of([&] {
        auto r = test::run_task(ffmpeg::compress_video(s.app, req[k]));
        if (!r)
          std::cerr << "compress_video failed: " << r.error() << "\n";
        else
          path[k] = r->filePath;
      }));
    }
  }
  double t[2], q[2];
  std::uintmax_t bytes[2];
  for (int k = 0; k < 2; ++k) {
    t[k] = bench::median(times[k]);
    std::error_code ec;
    bytes[k] = std::filesystem::file_size(path[k], ec);
    q[k] = ssim_of(path[k], s.clip);
  }
  std::printf("%-11s mp4 %7.3f s %9ju B SSIM %.5f | webm %7.3f s %9ju B SSIM %.5f | webm/mp4 time %.2f\n",
              preset.value_or("(none)").c_str(), t[0], bytes[0], q[0], t[1], bytes[1], q[1], t[1] / t[0]);
  std::fflush(stdout);
}

}  // namespace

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
  const auto args =
      ffmpeg::build_compress_video_args(req.videoPath, plainOut.string(), req.convertToExtension, req.presetName, opts);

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

  std::printf("\nclip: 5 s 1280x720 at its own size, quality 60, libx264 for mp4; medians of %d jobs\n", reps);
  for (const std::optional<std::string>& preset :
       {std::optional<std::string>("thunderbolt"), std::optional<std::string>("ironclad"),
        std::optional<std::string>()})
    webm_against_mp4(s, preset, reps);
  return 0;
}
