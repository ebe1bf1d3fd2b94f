/*
 * Tests platform::entry_facts and fs::delete_stale_files, which removes regular files directly in
 * a folder when their birth time lies more than a maximum age before a given now. The
 * parameterised SweepAge suite places now relative to a fresh file's real birth time to probe the
 * boundary, including a maximum of zero and birth times after now. Other tests check that folders,
 * symlinks and nested files stay, that listing errors come back as text, and that the overload
 * taking the clock itself sweeps files made before it started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fs/task_runner.hpp"
#include "lib/fs/cache_sweep.hpp"
#include "platform/file_times.hpp"
#include "support/temp_dir.hpp"

using namespace vorlin;
using namespace std::chrono_literals;
namespace fsys = std::filesystem;

namespace {

// Fails the test but answers the zero time when the facts cannot be read.
platform::FileTime created_at(const fsys::path& p) {
  auto facts = platform::entry_facts(p);
  EXPECT_TRUE(facts.ok()) << facts.error();
  return facts.ok() ? facts->created : platform::FileTime{};
}

// An explicit now makes the age boundaries exact instead of depending on the clock.
Result<std::vector<fsys::path>> sweep(const fsys::path& dir, std::uint64_t maxAgeMs, platform::FileTime now) {
  return test::run_task(fs::delete_stale_files(dir.string(), maxAgeMs, now));
}

}  // namespace

TEST(EntryFacts, BirthTimeOfANewFileIsNow) {
  test::TempDir dir;
  const auto before = platform::now_since_epoch();
  test::write_file(dir / "a", "x");
  const auto after = platform::now_since_epoch();
  auto facts = platform::entry_facts(dir / "a");
  ASSERT_TRUE(facts.ok()) << facts.error();
  EXPECT_TRUE(facts->is_regular_file);
  // The file system's clock is coarser than the system clock: allow a tick.
  EXPECT_GE(facts->created, before - 20ms);
  EXPECT_LE(facts->created, after + 20ms);

  auto missing = platform::entry_facts(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

struct AgeCase {
  const char* name;
  std::uint64_t maxAgeMs;
  // How far now lies after the file's birth; a negative value means the file was born after now.
  platform::FileTime nowMinusCreated;
  bool deleted;
};

class SweepAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(SweepAge, DeletesOnlyFilesStrictlyOlderThanTheMaximumAge) {
  const AgeCase& c = GetParam();
  test::TempDir dir;
  const fsys::path file = dir / "output.mp4";
  test::write_file(file, "video");
  // Deriving now from the file's own birth time makes the age exact to the nanosecond.
  const auto now = created_at(file) + c.nowMinusCreated;

  auto swept = sweep(dir.path(), c.maxAgeMs, now);
  ASSERT_TRUE(swept.ok()) << swept.error();
  EXPECT_EQ(fsys::exists(file), !c.deleted);
  if (c.deleted)
    EXPECT_EQ(*swept, std::vector<fsys::path>{file});
  else
    EXPECT_TRUE(swept->empty());
}

// The boundary is strict: with a day's maximum, an age of exactly 24h stays and 24h plus 1ns goes;
// with maximum 0, age 0 stays and 1ns goes; a negative age stays in either case.
INSTANTIATE_TEST_SUITE_P(Boundaries, SweepAge,
                         ::testing::Values(AgeCase{"day_and_a_second", fs::kStaleFileMaxAgeMs, 24h + 1s, true},
                                           AgeCase{"day_less_a_minute", fs::kStaleFileMaxAgeMs, 23h + 59min, false},
                                           AgeCase{"exactly_a_day", fs::kStaleFileMaxAgeMs, 24h, false},
                                           AgeCase{"a_day_and_a_nanosecond", fs::kStaleFileMaxAgeMs, 24h + 1ns, true},
                                           AgeCase{"clear_created_at_start", 0, 0ns, false},
                                           AgeCase{"clear_created_just_before", 0, 1ns, true},
                                           AgeCase{"clear_created_in_the_future", 0, -1h, false},
                                           AgeCase{"day_created_in_the_future", fs::kStaleFileMaxAgeMs, -48h, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sweep, FutureCreationTimeSurvivesAndTheSweepGoesOn) {
  test::TempDir dir;
  test::write_file(dir / "older", "1");
  auto olderTime = created_at(dir / "older");
  // Two files need two distinct birth times.
  platform::FileTime newerTime = olderTime;
  // Rewrites the second file, up to 100 times and 2 ms apart, until the file system gives it a
  // later birth time than the first.
  for (int i = 0; i < 100 && newerTime <= olderTime; ++i) {
    std::this_thread::sleep_for(2ms);
    test::write_file(dir / "newer", "2");
    newerTime = created_at(dir / "newer");
    // A file with an equal stamp is removed, so the next write creates it anew with a fresh birth
    // time.
    if (newerTime <= olderTime) fsys::remove(dir / "newer");
  }
  ASSERT_GT(newerTime, olderTime);
  // "now" lies between the two: "newer" was created after it.
  const auto now = olderTime + (newerTime - olderTime) / 2;

  auto swept = sweep(dir.path(), 0, now);
  ASSERT_TRUE(swept.ok()) << swept.error();
  EXPECT_EQ(*swept, std::vector<fsys::path>{dir / "older"});
  EXPECT_TRUE(fsys::exists(dir / "newer"));
}

TEST(Sweep, LeavesFoldersLinksAndWhatIsBeneathThem) {
  test::TempDir root;
  const fsys::path cache = root / "assets";
  fsys::create_directories(cache / "sub");
  test::write_file(cache / "a.jpg", "a");
  test::write_file(cache / "b.webp", "b");
  test::write_file(cache / "sub" / "inner.mp4", "c");
  test::write_file(root / "outside.mp4", "d");
  fsys::create_symlink(root / "outside.mp4", cache / "link-out.mp4");
  fsys::create_symlink(cache / "a.jpg", cache / "link-in.jpg");
  fsys::create_symlink(cache / "sub", cache / "link-sub");

  // Maximum 0 with now 1000 hours ahead makes every regular file stale, so whatever survives was
  // skipped for its kind, not its age.
  auto swept = sweep(cache, 0, platform::now_since_epoch() + 1000h);
  ASSERT_TRUE(swept.ok()) << swept.error();
  auto deleted = *swept;
  std::sort(deleted.begin(), deleted.end());
  // Only the two plain files go; links to files inside and outside the folder, the link to the
  // folder, the folder itself and its contents remain.
  EXPECT_EQ(deleted, (std::vector<fsys::path>{cache / "a.jpg", cache / "b.webp"}));
  EXPECT_TRUE(fsys::is_directory(cache / "sub"));
  EXPECT_TRUE(fsys::exists(cache / "sub" / "inner.mp4"));
  EXPECT_TRUE(fsys::exists(root / "outside.mp4"));
  for (const char* link : {"link-out.mp4", "link-in.jpg", "link-sub"})
    EXPECT_TRUE(fsys::is_symlink(fsys::symlink_status(cache / link))) << link;
}

TEST(Sweep, MissingFolderAnswersTheListingError) {
  test::TempDir root;
  // Without a given now the sweep takes the clock itself; a missing folder answers the listing
  // error text.
  auto swept = test::run_task(fs::delete_stale_files((root / "gone").string(), 0));
  ASSERT_FALSE(swept.ok());
  EXPECT_EQ(swept.error(), "No such file or directory (os error 2)");

  test::write_file(root / "plain", "x");
  auto notFolder = test::run_task(fs::delete_stale_files((root / "plain").string(), 0));
  ASSERT_FALSE(notFolder.ok());
  EXPECT_EQ(notFolder.error(), "Not a directory (os error 20)");
}

TEST(Sweep, ClockedSweepDeletesWhatExistedBeforeItStarted) {
  test::TempDir dir;
  test::write_file(dir / "x", "1");
  test::write_file(dir / "y", "2");
  // The folder may be named with a trailing separator.
  std::string text = dir.path().string();
  auto swept = test::run_task(fs::delete_stale_files(text + "/", 0));
  ASSERT_TRUE(swept.ok()) << swept.error();
  EXPECT_EQ(swept->size(), 2u);
  EXPECT_TRUE(fsys::is_empty(dir.path()));
}
