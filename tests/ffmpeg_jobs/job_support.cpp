/*
 * Drives the system ffmpeg and ffprobe for the video-job tests, and inspects the test process from
 * outside. run_ffmpeg and make_clip build clips from ffmpeg's lavfi generators. cached_media
 * builds such a clip under a per-process temporary name, then renames it into the shared media
 * folder. ffprobe parses the JSON stream facts into a Probe, whose stream() finds one stream by
 * codec type. children_with scans /proc for this process's children, and EndlessInput runs a
 * writer thread that fills a named pipe and keeps it open until the destructor sets its stop flag.
 */
#include "ffmpeg_jobs/job_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vorlin::test {

namespace fs = std::filesystem;

void run_ffmpeg(const std::vector<std::string>& args) {
  platform::Command c(system_ffmpeg());
  c.args(args);
  auto out = c.output();
  // Both a failed spawn and an unsuccessful exit throw; the message carries the spawn error in the
  // first case and ffmpeg's captured standard error in the second.
  if (!out || !out->status.success())
    throw std::runtime_error("ffmpeg failed: " + (out ? out->stderr_bytes : out.error()));
}

void make_clip(const fs::path& out, int seconds, const std::string& size) {
  // The same duration caps both generators, and -shortest ends the output at the shorter stream,
  // so seconds=3 gives a three-second clip at 30 fps with a 440 Hz tone.
  const std::string d = std::to_string(seconds);
  run_ffmpeg({"-v",        "error",
              "-f",        "lavfi",
              "-i",        "testsrc2=size=" + size + ":rate=30:duration=" + d,
              "-f",        "lavfi",
              "-i",        "sine=frequency=440:sample_rate=44100:duration=" + d,
              "-c:v",      "libx264",
              "-preset",   "ultrafast",
              "-pix_fmt",  "yuv420p",
              "-c:a",      "aac",
              "-shortest", "-y",
              out.string()});
}

fs::path cached_media(const std::string& name, const std::function<void(const fs::path&)>& make) {
  const fs::path dir = VORLIN_TEST_MEDIA_DIR;
  const fs::path target = dir / name;
  // An existing target is taken as complete, because only the rename below puts a file under that
  // name.
  if (fs::exists(target)) return target;
  fs::create_directories(dir);
  // The pid prefix keeps concurrent test processes apart: pid 4242 and name clip.mp4 give
  // 4242-clip.mp4.
  const fs::path part = dir / (std::to_string(::getpid()) + "-" + name);
  make(part);
  // A rename within one folder replaces the target in one step, so a reader sees either no file or
  // the whole one.
  fs::rename(part, target);
  return target;
}

// Answers a pointer into streams, or null when no stream has that codec_type; the pointer is valid
// only while this Probe lives.
const nlohmann::json* Probe::stream(const std::string& type) const {
  for (const auto& s : streams)
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

Probe ffprobe(const fs::path& file) {
  platform::Command c(system_ffprobe());
  c.args({"-v", "error", "-show_entries",
          "stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate:format=format_name", "-of", "json",
          file.string()});
  Probe p;
  auto out = c.output();
  // A failed run or unparsable output leaves ok false and streams empty rather than throwing.
  if (!out || !out->status.success()) return p;
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  auto j = nlohmann::json::parse(out->stdout_bytes, nullptr, false);
  if (j.is_discarded()) return p;
  p.streams = j.value("streams", nlohmann::json::array());
  p.format_name = j.value("format", nlohmann::json::object()).value("format_name", "");
  p.ok = !p.streams.empty();
  return p;
}

std::vector<int> children_with(const std::string& needle) {
  std::vector<int> pids;
  const int self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    auto close = line.rfind(')');
    // The command name in parentheses may itself hold spaces or parentheses, so the last ')' marks
    // its end; close + 2 skips it and the following space.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != self) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    // cmdline holds the NUL-separated arguments, searched as one string.
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

EndlessInput::EndlessInput(const fs::path& fifo, const fs::path& content) : fifo_(fifo) {
  // The reader may go away mid-write; that must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // A path left over from an earlier run makes mkfifo fail and the constructor throw.
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  const std::string bytes = read_file(content);
  writer_ = std::thread([this, bytes] {
    int fd = -1;
    while (!stop_ && fd < 0) {
      // Opening a fifo write-only without O_NONBLOCK blocks until a reader appears; with it, open
      // fails until then, so polling every 5 ms lets the stop flag end the wait.
      fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    size_t off = 0;
    while (!stop_ && off < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (w < 0 && errno == EINTR) continue;
      // A zero or failed write, such as EPIPE once the reader has closed, stops the feeding.
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
  });
}

EndlessInput::~EndlessInput() {
  // Each loop of the writer checks stop_ at least every 5 ms while the writer waits, so join
  // returns soon after.
  stop_ = true;
  writer_.join();
}

}  // namespace vorlin::test
