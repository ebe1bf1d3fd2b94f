#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fs/task_runner.hpp"
#include "lib/commands/delete_cache.hpp"
#include "lib/log/log.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

using namespace vorlin;
namespace fsys = std::filesystem;

// One test: the first cache clearing of the process is part of what it shows.
TEST(DeleteCache, EmptiesTheCacheFolderAfterTheEncoderDetection) {
  test::TempDir home;
  test::ScopedDataHome data(home.path());
  const fsys::path cache = home / "com.vorlintashmer.app" / "assets";
  fsys::create_directories(cache / "keep");
  for (const char* name : {"abc.mp4", "thumb.jpg", "img.webp"}) test::write_file(cache / name, name);
  test::write_file(cache / "keep" / "inner.png", "x");
  auto app = std::make_shared<app::InProcessApp>();
  app->add_window("main");

  log::Capture capture;
  auto cleared = test::run_task(commands::delete_cache(app));
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // The cache folder comes from the ffmpeg context, which decides the default
  // encoder first.
  EXPECT_TRUE(capture.contains("Cached best H.264 encoder: "));
  std::vector<fsys::path> left;
  for (const auto& e : fsys::recursive_directory_iterator(cache)) left.push_back(e.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fsys::path>{cache / "keep", cache / "keep" / "inner.png"}));

  fsys::remove_all(cache);
  auto gone = test::run_task(commands::delete_cache(app));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}
