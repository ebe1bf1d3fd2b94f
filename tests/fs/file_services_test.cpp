/*
 * Exercises fs::move_file, fs::delete_file, fs::create_directory and fs::get_file_metadata against
 * real files in a fresh TempDir per test. The three task-returning calls are driven to completion
 * by test::run_task, while get_file_metadata is called directly and answers at once. Failures are
 * checked by exact error text, either the system's "(os error N)" form or the metadata call's own
 * missing-file message. Two move tests use a small test::Tmpfs, once to run out of space and once
 * to cross file systems, and make_png runs the ffmpeg shipped beside the test binary to get a file
 * whose content really is PNG.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "fs/task_runner.hpp"
#include "lib/fs/file_services.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs.hpp"

using namespace vorlin;
namespace fsys = std::filesystem;

namespace {

// A real PNG, made by the shipped ffmpeg.
void make_png(const fsys::path& out) {
  auto dir = platform::executable_dir();
  // A fatal assertion in a void helper returns only from the helper, so callers carry on with a
  // missing file and fail later on their own checks.
  ASSERT_TRUE(dir.ok());
  platform::Command c(*dir / "vorlintashmer_ffmpeg");
  // One 16x16 frame from the lavfi colour source, written as a single PNG image; "-y" lets it
  // overwrite an existing output path.
  c.args({"-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", "-f", "image2", "-c:v", "png",
          out.string(), "-y"});
  auto run = c.output();
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->stderr_bytes;
}

}  // namespace

// The old target is longer than the new content, so a write over it without truncation would read
// "new content that is longer"; the exact comparison catches that.
TEST(MoveFile, ReplacesAnExistingTargetAndRemovesTheSource) {
  test::TempDir dir;
  test::write_file(dir / "result.mp4", "new content");
  test::write_file(dir / "saved.mp4", "old content that is longer");
  auto moved = test::run_task(fs::move_file((dir / "result.mp4").string(), (dir / "saved.mp4").string()));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_FALSE(fsys::exists(dir / "result.mp4"));
  EXPECT_EQ(test::read_file(dir / "saved.mp4"), "new content");
}

// The paths are joined as plain strings so the backslash reaches the move untouched and is treated
// as an ordinary name character, not a separator.
TEST(MoveFile, ABackslashIsPartOfTheNameIntoANewFile) {
  test::TempDir dir;
  fsys::create_directory(dir / "Vorlintashmer Output");
  test::write_file(dir / "a\\b.png", "png");
  auto moved = test::run_task(
      fs::move_file(dir.path().string() + "/a\\b.png", dir.path().string() + "/Vorlintashmer Output/a\\b.png"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(test::read_file(dir / "Vorlintashmer Output" / "a\\b.png"), "png");
  EXPECT_FALSE(fsys::exists(dir / "a\\b.png"));
}

TEST(MoveFile, MissingSourceAnswersTheSystemTextAndCreatesNothing) {
  test::TempDir dir;
  auto moved = test::run_task(fs::move_file((dir / "missing.mp4").string(), (dir / "target.mp4").string()));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  // symlink_status is used so even a dangling link left at the target would count as something
  // created.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(dir / "target.mp4")));
}

// Source and target are the same path; a move that removed the source after placing the target
// would lose the only copy.
TEST(MoveFile, OntoItselfKeepsTheFile) {
  test::TempDir dir;
  test::write_file(dir / "same.mp4", "keep me");
  auto moved = test::run_task(fs::move_file((dir / "same.mp4").string(), (dir / "same.mp4").string()));
  EXPECT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(test::read_file(dir / "same.mp4"), "keep me");
}

// An unchanged inode number shows the file was renamed in place rather than copied and the source
// deleted.
TEST(MoveFile, OnOneFileSystemTheFileItselfMoves) {
  test::TempDir dir;
  test::write_file(dir / "result.mp4", "content");
  const auto inode = [](const fsys::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  const auto before = inode(dir / "result.mp4");
  auto moved = test::run_task(fs::move_file((dir / "result.mp4").string(), (dir / "saved.mp4").string()));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(inode(dir / "saved.mp4"), before);
  EXPECT_FALSE(fsys::exists(dir / "result.mp4"));
}

// The names in a folder, but the tmpfs filler.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir))
    if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A 2 MiB tmpfs holds the 300 KiB old target and is then filled to 64 KiB free, so the 512 KiB
// source cannot fit and the copy must fail with ENOSPC. The old target must stay byte for byte, no
// partial file may remain beside it, and the source must be untouched.
TEST(MoveFile, OntoAFileOfAFullDiskTheOldFileKeepsItsBytes) {
  test::Tmpfs disk("2m");
  VORLIN_NEED_TMPFS(disk);
  test::TempDir dir;
  std::string big(512 * 1024, '\0');
  // Varied bytes rather than zeros, so a shortened or shifted copy would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  test::write_file(dir / "result.mp4", big);
  const std::string old(300 * 1024, 'o');
  test::write_file(disk / "saved.mp4", old);
  disk.fill_leaving(64 * 1024);

  auto moved = test::run_task(fs::move_file((dir / "result.mp4").string(), (disk / "saved.mp4").string()));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "No space left on device (os error 28)");
  EXPECT_TRUE(test::read_file(disk / "saved.mp4") == old) << "the existing file lost its bytes";
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"saved.mp4"}) << "a partial target was left";
  EXPECT_EQ(test::read_file(dir / "result.mp4"), big);
}

TEST(MoveFile, AcrossFileSystemsTheCopyKeepsTimesAndModeAndTheSourceGoes) {
  test::Tmpfs disk("2m");
  VORLIN_NEED_TMPFS(disk);
  test::TempDir dir;
  const fsys::path source = disk / "result.webp";
  test::write_file(source, "picture bytes");
  ::chmod(source.c_str(), 0640);
  // utimensat takes access time first and modification time second; only the modification time is
  // checked below, to the nanosecond.
  const struct timespec times[2] = {{1'600'000'000, 250'000'000}, {1'500'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  auto moved = test::run_task(fs::move_file(source.string(), (dir / "saved.webp").string()));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_FALSE(fsys::exists(source));
  EXPECT_EQ(test::read_file(dir / "saved.webp"), "picture bytes");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "saved.webp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No leftover file may sit beside the target after the cross-device copy.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"saved.webp"});
}

// Another program takes the source away once the copy has read all of it:
// the file is where the user asked, so the move has done its job. The source
// is a pipe, so the test knows when the copy has read everything.
TEST(MoveFile, ASourceGoneAfterACompleteCopyIsASuccess) {
  test::TempDir dir;
  const fsys::path source = dir / "result.mp4";
  // A FIFO lets the test decide exactly when the copy has read every byte.
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  std::optional<Result<void>> moved;
  // The move runs on its own thread because it blocks opening the FIFO until a writer appears.
  std::thread mover([&] { moved = test::run_task(fs::move_file(source.string(), (dir / "saved.mp4").string())); });
  {
    // Opening blocks until the move opens its end.
    platform::Fd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    const std::string bytes = "every byte of the output";
    ASSERT_EQ(::write(writer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The source is unlinked before the writer closes, so when the copy reaches end of file the
    // source is already gone, and the move must still report success.
    ASSERT_EQ(::unlink(source.c_str()), 0);
  }
  mover.join();
  // The thread assigns moved only when run_task returns, so an empty optional means the move never
  // finished.
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->ok()) << moved->error();
  EXPECT_EQ(test::read_file(dir / "saved.mp4"), "every byte of the output");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"saved.mp4"});
}

// The steps depend on each other: the second delete hits the file the first removed, giving
// ENOENT, and a directory is refused with EISDIR and left in place.
TEST(DeleteFile, DeletesFilesOnly) {
  test::TempDir dir;
  test::write_file(dir / "thumb.jpg", "x");
  auto deleted = test::run_task(fs::delete_file((dir / "thumb.jpg").string()));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_FALSE(fsys::exists(dir / "thumb.jpg"));

  auto missing = test::run_task(fs::delete_file((dir / "thumb.jpg").string()));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fsys::create_directory(dir / "empty");
  auto folder = test::run_task(fs::delete_file((dir / "empty").string()));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fsys::is_directory(dir / "empty"));
}

// One call creates every missing parent, a second call on an existing folder succeeds, an existing
// file at the path gives EEXIST, and a file as parent gives ENOTDIR.
TEST(CreateDirectory, NestedExistingAndOverAFile) {
  test::TempDir dir;
  const fsys::path nested = dir / "a" / "b" / "Vorlintashmer Output";
  auto made = test::run_task(fs::create_directory(nested.string()));
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fsys::is_directory(nested));

  auto again = test::run_task(fs::create_directory(nested.string()));
  EXPECT_TRUE(again.ok()) << again.error();

  test::write_file(dir / "plain", "x");
  auto overFile = test::run_task(fs::create_directory((dir / "plain").string()));
  ASSERT_FALSE(overFile.ok());
  EXPECT_EQ(overFile.error(), "File exists (os error 17)");

  auto belowFile = test::run_task(fs::create_directory((dir / "plain" / "sub").string()));
  ASSERT_FALSE(belowFile.ok());
  EXPECT_EQ(belowFile.error(), "Not a directory (os error 20)");
}

// The type follows the bytes, not the name: the PNG named ".TXT" is image/png and the words named
// ".png" are text/plain. Size 16 is the length of "just some words\n".
TEST(FileMetadata, MimeTypeComesFromContentAndTheRestFromTheName) {
  test::TempDir dir;
  make_png(dir / "picture.TXT");
  test::write_file(dir / "notes.png", "just some words\n");
  const std::string sent = dir.path().string() + "/picture.TXT";

  auto png = fs::get_file_metadata(sent);
  ASSERT_TRUE(png.ok()) << png.error();
  // The path comes back exactly as it was sent, without normalisation.
  EXPECT_EQ(png->path, sent);
  EXPECT_EQ(png->fileName, "picture.TXT");
  EXPECT_EQ(png->extension, "TXT");
  EXPECT_EQ(png->mimeType, "image/png");
  EXPECT_EQ(png->size, fsys::file_size(dir / "picture.TXT"));

  auto text = fs::get_file_metadata((dir / "notes.png").string());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->mimeType, "text/plain");
  EXPECT_EQ(text->extension, "png");
  EXPECT_EQ(text->size, 16u);
}

// Content matching no known type, and an empty file, both succeed with an empty mimeType rather
// than an error.
TEST(FileMetadata, UnrecognisedContentHasEmptyType) {
  test::TempDir dir;
  std::string noise;
  for (int i = 0; i < 512; ++i) noise += static_cast<char>((i * 131 + 7) % 256 == 0 ? 1 : (i * 131 + 7) % 256);
  test::write_file(dir / "noise.bin", noise);
  test::write_file(dir / "empty.mp4", "");
  for (const char* name : {"noise.bin", "empty.mp4"}) {
    auto m = fs::get_file_metadata((dir / name).string());
    ASSERT_TRUE(m.ok()) << name;
    EXPECT_EQ(m->mimeType, "") << name;
  }
}

// The extension is what follows the last dot, case kept: "clip.final.MoV" gives "MoV". A trailing
// dot or no dot gives "", a dot only at position 0 (".hidden") gives "", but in "..double" the
// last dot is at index 1, so the extension is "double".
TEST(FileMetadata, ExtensionRules) {
  struct Case {
    const char* name;
    const char* extension;
  };
  test::TempDir dir;
  for (const Case& c : {Case{"clip.final.MoV", "MoV"}, Case{"name.", ""}, Case{"README", ""}, Case{".hidden", ""},
                        Case{"..double", "double"}}) {
    test::write_file(dir / c.name, "x");
    auto m = fs::get_file_metadata((dir / c.name).string());
    ASSERT_TRUE(m.ok()) << c.name;
    EXPECT_EQ(m->fileName, c.name);
    EXPECT_EQ(m->extension, c.extension) << c.name;
  }
}

TEST(FileMetadata, SizeBeyondFourGibibytes) {
  test::TempDir dir;
  const fsys::path big = dir / "huge.mkv";
  test::write_file(big, "");
  // 5 GiB + 7 is 5368709127 bytes, beyond what 32 bits hold, so a narrowed size would show.
  const std::uint64_t size = 5ull * 1024 * 1024 * 1024 + 7;
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);  // sparse: no data blocks
  auto m = fs::get_file_metadata(big.string());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->size, size);
}

TEST(FileMetadata, MissingPathsAndLinks) {
  test::TempDir dir;
  // A missing parent folder gives the same fixed message as a missing file, not the system text.
  for (const fsys::path& p : {dir / "missing.mp4", dir / "no-folder" / "x.mp4"}) {
    auto m = fs::get_file_metadata(p.string());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "File does not exist in the given path.");
  }
  // A link is followed; a dangling one counts as missing.
  test::write_file(dir / "real.txt", "hello\n");
  fsys::create_symlink(dir / "real.txt", dir / "link.bin");
  fsys::create_symlink(dir / "none", dir / "dangling");
  auto linked = fs::get_file_metadata((dir / "link.bin").string());
  ASSERT_TRUE(linked.ok());
  // Size 6 and text/plain come from "hello\n" in the link's target, while the name is the link's
  // own.
  EXPECT_EQ(linked->size, 6u);
  EXPECT_EQ(linked->fileName, "link.bin");
  EXPECT_EQ(linked->mimeType, "text/plain");
  auto dangling = fs::get_file_metadata((dir / "dangling").string());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), "File does not exist in the given path.");
}

// A directory succeeds with no type and size 0.
TEST(FileMetadata, FolderHasNoContentType) {
  test::TempDir dir;
  fsys::create_directory(dir / "Clips");
  auto m = fs::get_file_metadata((dir / "Clips").string());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->fileName, "Clips");
  EXPECT_EQ(m->mimeType, "");
  EXPECT_EQ(m->size, 0u);
}

TEST(FileMetadata, ConcurrentCallsEachAnswerTheirOwnRecord) {
  test::TempDir dir;
  make_png(dir / "a.png");
  test::write_file(dir / "b.txt", "plain words\n");
  std::vector<std::thread> threads;
  std::vector<std::string> types(8);
  // Eight threads alternate between the two files, each writing only its own slot; an error text
  // is stored instead of a type so a failed call shows in the comparison.
  for (size_t i = 0; i < types.size(); ++i)
    threads.emplace_back([&, i] {
      auto m = fs::get_file_metadata((dir / (i % 2 ? "b.txt" : "a.png")).string());
      types[i] = m.ok() ? m->mimeType : m.error();
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], i % 2 ? "text/plain" : "image/png") << i;
}
