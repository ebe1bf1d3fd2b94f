// The developer tool: one command per run, answer on standard output, events
// on standard error, exit status 0 or 1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/tmpfs.hpp"

// Passed to posix_spawn so the spawned tool gets the same environment as the runs made through
// std::system.
extern char** environ;

namespace {

namespace fsys = std::filesystem;
using vorlin::test::TempDir;

// What one run of the tool left behind: its exit code, or -1 when it did not exit normally (for
// example when it was ended by a signal), and the full text it wrote to standard output and
// standard error.
struct Run {
  int status = -1;
  std::string out, err;
};

// Wraps a string in single quotes for /bin/sh and closes the quote around each embedded quote, so
// it's becomes 'it'\''s'. Nothing else needs escaping, because the shell expands nothing inside
// single quotes.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool once through the shell, with the command name and the JSON args as its two
// arguments. Output goes to out.txt and err.txt in dir, and both files are read back after the
// tool ends. The tool is looked up next to this test binary, so both must be built into the same
// folder. Each call overwrites the files left by the previous call in the same dir.
Run run_tool(const TempDir& dir, const std::string& name, const std::string& args) {
  const auto tool = fsys::read_symlink("/proc/self/exe").parent_path() / "vorlintashmer-invoke";
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string cmd = quote(tool.string()) + " " + quote(name) + " " + quote(args) + " >" + quote(out.string()) +
                          " 2>" + quote(err.string());
  Run r;
  const int raw = std::system(cmd.c_str());
  // std::system returns a wait status rather than an exit code, so a run that did not exit
  // normally is recorded as -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = vorlin::test::read_file(out);
  r.err = vorlin::test::read_file(err);
  return r;
}

// Each test gets its own data home (data_) and a separate scratch folder (work_) for inputs and
// captured output, so no files are shared between tests.
class InvokeTool : public ::testing::Test {
 protected:
  TempDir data_;
  // Declared after data_ because it is built from data_.path(). Members are initialised in
  // declaration order, so moving this line above data_ would read a TempDir that is not yet built.
  vorlin::test::ScopedDataHome home_{data_.path()};
  TempDir work_;
  // create_directories also makes the app folder above assets, so the assets folder exists before
  // any command runs.
  void SetUp() override { fsys::create_directories(data_.path() / "com.vorlintashmer.app" / "assets"); }
};

// One success and two failures. In each case the answer is a single JSON line on stdout, and only
// the exit status tells success from failure.
TEST_F(InvokeTool, AnswersAndFailures) {
  const auto file = work_ / "a.txt";
  vorlin::test::write_file(file, "hello");
  // The size of 5 in the expected answer is the byte count of "hello".
  auto r = run_tool(work_, "get_file_metadata", "{\"filePath\":\"" + file.string() + "\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"path\":\"" + file.string() +
                       "\",\"fileName\":\"a.txt\",\"mimeType\":\"text/plain\",\"extension\":\"txt\",\"size\":5}\n");

  // Command names are matched with their case, so a capital G is not found. The error is still
  // printed on stdout, as a JSON string.
  r = run_tool(work_, "Get_file_metadata", "{}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Command Get_file_metadata not found\"\n");

  // An empty object reaches the command, which names the missing required key path inside the
  // invalid-args message.
  r = run_tool(work_, "delete_file", "{}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\"invalid args `path` for command `delete_file`: command delete_file missing required key path\"\n");
}

// Makes a short 160x120 clip with the system ffmpeg's lavfi test source, then compresses it
// through the tool. The test checks that progress events reach stderr while the result is the last
// line on stdout.
TEST_F(InvokeTool, PrintsTheEventsOfACompression) {
  const auto clip = work_ / "clip.mp4";
  const std::string make = std::string(VORLIN_SYSTEM_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -pix_fmt yuv420p " +
                           quote(clip.string());
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto r =
      run_tool(work_, "compress_video",
               "{\"videoPath\":\"" + clip.string() +
                   "\",\"convertToExtension\":\"mp4\",\"videoId\":\"t1\",\"shouldMuteVideo\":false,\"quality\":101}");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The answer is the last line.
  const auto last = r.out.rfind('\n', r.out.size() - 2);
  // rfind starts at size()-2 to step past the newline that ends the answer itself. For out
  // "a\nb\n" (size 4) it searches from index 2, finds '\n' at 1, and the answer is "b\n". With
  // only one line it finds nothing (npos), and the whole output is the answer.
  const std::string answer = r.out.substr(last == std::string::npos ? 0 : last + 1);
  // A position of 0 makes rfind test only whether the answer begins with this prefix. The expected
  // name is the videoId t1 with the mp4 extension.
  EXPECT_EQ(answer.rfind("{\"fileName\":\"t1.mp4\",", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("EVENT VideoCompressionProgress {"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"videoId\":\"t1\""), std::string::npos) << r.err;
}

// The pids of the living processes whose parent is `parent` and whose
// command line holds `needle`.
std::vector<pid_t> children_of(pid_t parent, const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& e : fsys::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only all-digit entries of /proc are processes; entries such as self are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = vorlin::test::read_file(e.path() / "stat");
    // The command name inside the parentheses can itself contain spaces or ')', so the fields
    // after it are located from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // After the ')' come the state letter and then the parent pid: ") S 4242" gives state S and
    // ppid 4242.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // A zombie has already exited and only waits to be reaped, so it is not counted as living.
    if (ppid != parent || state == 'Z') continue;
    std::string cmdline = vorlin::test::read_file(e.path() / "cmdline");
    // cmdline separates arguments with NUL bytes. Turning them into spaces lets find match text
    // anywhere in the command line.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// Reads the state letter two characters past the last ')' in /proc/<pid>/stat. If the text has no
// ')' or ends too early, the process counts as not running, and so does a zombie.
bool running(pid_t pid) {
  const std::string stat = vorlin::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// For each of SIGTERM, SIGINT and SIGKILL: start a long encode, wait for a progress event, find
// the ffmpeg child, signal the tool, and check that the encoder ends within a second.
TEST_F(InvokeTool, StoppingTheToolDuringAnEncodeLeavesNoFfmpeg) {
  // Orphans of the tool become this process's children, so a surviving
  // ffmpeg is seen (and reaped) here rather than lost to init.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto clip = work_ / "long.mp4";
  // A 20-second 1280x720 clip, so the encode is still running when the signal is sent.
  const std::string make = std::string(VORLIN_SYSTEM_FFMPEG) +
                           " -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 20 -preset ultrafast "
                           "-pix_fmt yuv420p " +
                           quote(clip.string());
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto tool = fsys::read_symlink("/proc/self/exe").parent_path() / "vorlintashmer-invoke";

  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    // The id differs per signal, so the output name (for example stop-15.mp4 for SIGTERM) picks
    // out this round's encoder among any leftovers from earlier rounds.
    const std::string id = "stop-" + std::to_string(sig);
    const std::string args = "{\"videoPath\":\"" + clip.string() + "\",\"convertToExtension\":\"mp4\",\"videoId\":\"" +
                             id + "\",\"presetName\":\"ironclad\",\"shouldMuteVideo\":false,\"quality\":101}";
    const auto err = work_ / (id + ".err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdout is discarded. stderr goes to a file for this round, which the wait below polls for
    // progress events.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes non-const char*, so the strings are copied into locals whose buffers stay
    // alive until the spawn has returned.
    std::string program = tool.string(), name = "compress_video", a = args;
    char* argv[] = {program.data(), name.data(), a.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    // Bounded waits, not timing assertions: the encode is under way once it
    // reports progress.
    auto until = [](auto pred, std::chrono::milliseconds limit) {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return true;
    };
    ASSERT_TRUE(
        until([&] { return vorlin::test::read_file(err).find("EVENT VideoCompressionProgress") != std::string::npos; },
              std::chrono::seconds(60)))
        << vorlin::test::read_file(err);
    // The encoder is found as a direct child of the tool whose command line holds this round's
    // output name. Exactly one must exist.
    const auto encoders = children_of(pid, id + ".mp4");
    ASSERT_EQ(encoders.size(), 1u);
    const pid_t ffmpeg = encoders[0];

    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    // Reaping the tool here means its exit status can be checked before anything else runs.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // SIGKILL cannot be caught, so the only check is that the tool died of that signal. For
    // SIGTERM and SIGINT the tool must exit by itself with 128 plus the signal number, for example
    // 143 for SIGTERM and 130 for SIGINT.
    if (sig == SIGKILL)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
    // This one-second bound applies to SIGKILL too, even though the tool cannot act on that
    // signal.
    EXPECT_TRUE(until([&] { return !running(ffmpeg); }, std::chrono::seconds(1))) << "ffmpeg outlived the tool";
    // Reap what came to us; a survivor is killed so the test leaves nothing.
    if (running(ffmpeg)) kill(ffmpeg, SIGKILL);
    // Collects, without blocking, every child that has ended, including an ffmpeg re-parented here
    // by the subreaper setting.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
  }
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so two listings compare equal only after sorting.
  std::sort(names.begin(), names.end());
  return names;
}

// The size of a file `pid` holds open inside `dir`, once it holds one with
// bytes in it; -1 while it holds none.
long long open_file_size_in(pid_t pid, const fsys::path& dir) {
  const fsys::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  // The error_code forms are used because the process may exit while its fd folder is being read.
  // An error ends the scan, and the result is -1.
  for (fsys::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = fsys::read_symlink(it->path(), link_ec);
    // Links are compared with dir by their parent path, so dir must be the resolved path that
    // /proc reports. The test passes it through fsys::canonical for this reason.
    if (link_ec || target.parent_path() != dir) continue;
    struct stat st {};
    // stat on the /proc fd entry follows the link to the open file, so this is the size of the
    // file the process holds, not of the link.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_size > 0) return st.st_size;
  }
  return -1;
}

// A move onto another file system killed while its copy is being written
// leaves the target folder as it was: no partial file, no stray name, and an
// old target whole.
TEST_F(InvokeTool, KillingAMoveAcrossFileSystemsMidCopyLeavesTheTargetFolderAsItWas) {
  // The tmpfs puts the source on a different file system from the target folder, so the move has
  // to copy the bytes rather than rename the file.
  vorlin::test::Tmpfs other("300m");
  VORLIN_NEED_TMPFS(other);
  const auto tool = fsys::read_symlink("/proc/self/exe").parent_path() / "vorlintashmer-invoke";
  const fsys::path source = other / "result.mp4";
  // 256 << 20 is 268,435,456 bytes (256 MiB), written below as 256 chunks of 1 MiB each.
  constexpr std::size_t kSize = 256u << 20;
  {
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 7919) >> 5);
    std::FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (std::size_t done = 0; done < kSize; done += chunk.size())
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  // The same kill is tried twice: first with no file at the target name, then with an earlier file
  // there that must survive whole.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "onto an existing file" : "onto a new name");
    TempDir target_dir;
    const fsys::path folder = fsys::canonical(target_dir.path());
    vorlin::test::write_file(folder / "kept.txt", "the user's own file");
    if (replacing) vorlin::test::write_file(folder / "saved.mp4", "the earlier output");
    // A snapshot of the names before the move. It is compared after the kill to catch any partial
    // or temporary file left behind.
    const auto before = names_in(folder);

    const std::string args =
        "{\"from\":\"" + source.string() + "\",\"to\":\"" + (folder / "saved.mp4").string() + "\"}";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string program = tool.string(), name = "move_file", a = args;
    char* argv[] = {program.data(), name.data(), a.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    // The copy is under way once the tool holds a file in the folder with
    // some of the bytes in it.
    long long written = -1;
    int status = 0;
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 200 µs for a file in the folder with bytes in it. The loop stops early if the
    // tool exits on its own, or after 120 s. A tool that finishes first fails the test rather than
    // letting it pass without a kill mid-copy.
    while ((written = open_file_size_in(pid, folder)) < 0) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(ended) << "the move ended before its copy was seen, status " << status;
    ASSERT_GT(written, 0) << "no copy was seen in the target folder";
    // SIGKILL cannot be handled, so the tool gets no chance to act after it arrives.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move was not cut short, status " << status;
    // The bytes seen part way can never exceed the size of the source.
    EXPECT_LE(written, static_cast<long long>(kSize));

    // Equal sorted listings mean the kill left no partial copy and no extra name in the folder.
    EXPECT_EQ(names_in(folder), before);
    EXPECT_EQ(vorlin::test::read_file(folder / "kept.txt"), "the user's own file");
    if (replacing) {
      EXPECT_EQ(vorlin::test::read_file(folder / "saved.mp4"), "the earlier output");
    }
    // The move that was cut short left the source on the tmpfs at its full size.
    EXPECT_EQ(fsys::file_size(source), kSize);
  }
}

}  // namespace
