/*
 * Unit tests for the platform layer: OS error text, random short ids, data and cache folder
 * lookup, private folder creation, path parsing, UTF-8 checks, child processes, log capture and
 * event delivery in the in-process app. Some tests change HOME and XDG_DATA_HOME for the whole
 * process, so they should not run alongside tests that read those variables. The child-process
 * tests need /bin/sh, /bin/sleep and /dev/zero.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "lib/common/utf8.hpp"
#include "lib/log/log.hpp"
#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

using namespace vorlin;
using namespace vorlin::platform;
using namespace std::chrono_literals;

TEST(OsError, FormatsMessageAndNumber) {
  // The expected text is the system message followed by the errno number; ENOENT is 2 and EACCES
  // is 13 on Linux.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(ShortId, LengthAndAlphabet) {
  std::set<std::string> seen;
  // Two lengths with 200 draws each give 400 ids, and the count check below fails on any repeat.
  for (size_t len : {10u, 21u}) {
    for (int i = 0; i < 200; ++i) {
      auto id = short_id(len);
      ASSERT_EQ(id.size(), len);
      // Letters, digits, underscore and hyphen are allowed. The cast to unsigned char is needed
      // because isalnum on a negative char is undefined.
      for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << id;
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), 400u);
}

TEST(Paths, AppDataFollowsXdgThenHome) {
  test::TempDir dir;
  {
    test::ScopedDataHome home(dir.path());
    EXPECT_EQ(*app_data_dir("com.vorlintashmer.app"), dir.path() / "com.vorlintashmer.app");
  }
  // getenv can return null, so an unset HOME is kept as an empty string and comes back as an empty
  // HOME at the end.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*roaming_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative XDG_DATA_HOME is ignored, so the lookup still falls back to HOME/.local/share.
  EXPECT_EQ(*roaming_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // With neither variable set, the lookup gives an error rather than a path.
  EXPECT_FALSE(roaming_app_data_dir().ok());
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST(Paths, CacheFolderIsTheAppDataFolderJoinedWithAssets) {
  test::TempDir dir;
  test::ScopedDataHome home(dir.path());
  EXPECT_EQ(*app::cache_folder("com.vorlintashmer.app"), dir.path() / "com.vorlintashmer.app" / "assets");
}

TEST(Paths, PrivateFoldersAreMadeForTheUserAlone) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  // An empty error code means success, and all three missing levels are created.
  ASSERT_FALSE(create_private_directories(deep));
  // Every level created on the way must be 0700, not just the last one.
  for (const fs::path& p : {dir.path() / "a", dir.path() / "a" / "b", deep})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  // An existing folder is fine and keeps its mode; an existing file is not.
  fs::permissions(deep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(create_private_directories(deep));
  EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  test::write_file(dir.path() / "file", "x");
  EXPECT_EQ(create_private_directories(dir.path() / "file"), std::errc::file_exists);
  // A file in a parent position gives not_a_directory rather than file_exists.
  EXPECT_EQ(create_private_directories(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

TEST(Paths, AnExistingFolderWithRightsForOthersIsMadePrivate) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path made = dir.path() / "new" / "app";
  // Unlike create_private_directories, this also tightens an existing folder.
  ASSERT_FALSE(create_private_folder(made));
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  // Each mode gives some access to group or others. The folder is rebuilt on every pass so each
  // mode starts fresh.
  for (auto mode : {fs::perms(0755), fs::perms(0777), fs::perms(0701), fs::perms(0750)}) {
    const fs::path old = dir.path() / "old";
    fs::create_directory(old);
    fs::permissions(old, mode);
    test::write_file(old / "kept", "x");
    EXPECT_FALSE(create_private_folder(old));
    // Masking with perms::mask instead of perms::all means setuid, setgid and sticky bits must
    // also end up cleared.
    EXPECT_EQ(fs::status(old).permissions() & fs::perms::mask, fs::perms::owner_all) << std::oct << int(mode);
    EXPECT_TRUE(fs::exists(old / "kept"));
    fs::remove_all(old);
  }
  test::write_file(dir.path() / "file", "x");
  EXPECT_EQ(create_private_folder(dir.path() / "file"), std::errc::file_exists);
}

TEST(Paths, ExecutableDirHoldsTheFfmpegLink) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // This needs an entry with this name next to the test binary.
  EXPECT_TRUE(std::filesystem::exists(*dir / "vorlintashmer_ffmpeg"));
}

TEST(Paths, BackslashBelongsToTheFileName) {
  // On POSIX a backslash is an ordinary character, not a separator.
  const auto p = path_from_string("/videos/a\\b.mp4");
  EXPECT_EQ(p.filename(), "a\\b.mp4");
  EXPECT_EQ(p.parent_path(), "/videos");
}

TEST(Utf8, SanitizeReplacesInvalidBytes) {
  EXPECT_TRUE(utf8::is_valid("h\xC3\xA9llo"));
  EXPECT_FALSE(utf8::is_valid("caf\xE9"));
  // The bad byte 0xE9 becomes U+FFFD, encoded as EF BF BD, and the '!' after it is kept.
  EXPECT_EQ(utf8::sanitize("caf\xE9!"), "caf\xEF\xBF\xBD!");
  EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));      // overlong
}

TEST(ChildProcess, OutputCollectsBothStreamsAndStatus) {
  Command c("/bin/sh");
  c.arg("-c").arg("printf out; printf err >&2; exit 3");
  auto out = c.output();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "out");
  EXPECT_EQ(out->stderr_bytes, "err");
  EXPECT_EQ(out->status.to_string(), "exit code: 3");
  EXPECT_FALSE(out->status.success());
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotStall) {
  Command c("/bin/sh");
  // One million bytes on each stream is more than a pipe buffer holds. If output() drained stdout
  // fully before reading stderr, the child would block writing stderr and the test would hang.
  c.arg("-c").arg("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2");
  auto out = c.output();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 1000000u);
}

TEST(ChildProcess, MissingProgramFailsWithSystemText) {
  auto r = Command("/nonexistent/vorlintashmer_ffmpeg").spawn();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, KillFromAnotherThreadWhileWaiting) {
  Command c("/bin/sleep");
  c.arg("30").set_stdout(Stdio::Null).set_stderr(Stdio::Null);
  auto child = *c.spawn();
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    // The 100 ms delay lets the kill arrive while wait() on the main thread is blocked.
    EXPECT_TRUE(child->kill().ok());
  });
  auto st = child->wait();
  killer.join();
  ASSERT_TRUE(st.ok());
  // A killed child reports the signal rather than an exit code.
  EXPECT_EQ(st->signal, SIGKILL);
  // Killing and waiting again after the reap are harmless no-ops.
  EXPECT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(ChildProcess, LineReaderKeepsTerminators) {
  Command c("/bin/sh");
  // The last line has no newline, so it comes back without one and the next read gives nullopt at
  // end of stream.
  c.arg("-c").arg("printf 'a=1\\nb=2\\nlast'");
  auto child = *c.spawn();
  LineReader r(child->take_stdout());
  EXPECT_EQ(r.next_line(), "a=1\n");
  EXPECT_EQ(r.next_line(), "b=2\n");
  EXPECT_EQ(r.next_line(), "last");
  EXPECT_EQ(r.next_line(), std::nullopt);
  EXPECT_TRUE(child->wait()->success());
}

TEST(Log, RecordsAreDroppedUnlessCaptured) {
  // This record is logged before any Capture exists, so it is not recorded.
  log::target(log::kGpu).info("before");
  log::Capture cap;
  log::target(log::kGpu).info("during {}", 1);
  log::target(log::kFfmpeg).debug("dbg");
  EXPECT_EQ(cap.count("before"), 0u);
  EXPECT_TRUE(cap.has(log::kGpu, spdlog::level::info, "during 1"));
  EXPECT_TRUE(cap.has(log::kFfmpeg, spdlog::level::debug, "dbg"));
}

TEST(InProcessApp, EventsReachListenersAndDestroyNotice) {
  app::InProcessApp app;
  auto main = app.add_window("main");
  std::vector<std::string> got;
  auto id = main->listen("Ping", [&](const app::Event& e) { got.push_back(e.payload); });
  bool destroyed = false;
  main->listen(std::string(app::kWindowDestroyedEvent), [&](const app::Event&) { destroyed = true; });
  // The payload is serialised as compact JSON, giving {"a":1}.
  app.emit("Ping", {{"a", 1}});
  // deliver passes an already serialised payload to this window only.
  main->deliver("Ping", "\"x\"");
  main->unlisten(id);
  // After unlisten this emit reaches no Ping listener, so got keeps only two entries.
  app.emit("Ping", 2);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "\"x\""}));
  EXPECT_EQ(app.get_window("main"), main);
  // Destroying the window first fires kWindowDestroyedEvent to its listeners, and then get_window
  // returns null.
  app.destroy_window("main");
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(app.get_window("main"), nullptr);
}
