#pragma once
// Shared set-up of the video benchmarks: a private app-data folder, an
// in-process application with its window, the generated clip, a clock.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg_jobs/job_support.hpp"
#include "lib/ffmpeg/compress_video.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::bench {

namespace fs = std::filesystem;

struct Setup {
  test::TempDir data;
  test::ScopedDataHome home{data.path()};
  std::shared_ptr<app::InProcessApp> app = std::make_shared<app::InProcessApp>();
  fs::path clip;

  Setup() {
    fs::create_directories(assets());
    app->add_window("main");
    clip = test::cached_media("clip-720p-5s.mp4", [](const fs::path& p) { test::make_clip(p, 5, "1280x720"); });
  }
  fs::path assets() const { return data.path() / "com.vorlintashmer.app" / "assets"; }
};

template <class F>
double seconds_of(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace vorlin::bench
