#pragma once
// Child processes: a command to start, and a shared handle to the started
// child that one thread can wait on while another kills it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

enum class Stdio { Pipe, Null, Inherit };

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // "exit code: N" or "signal: N"
  std::string to_string() const;
};

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes; each can be taken once.
  Fd take_stdin() { return std::move(stdin_); }
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // Blocks until the child ends and reaps it. Waits without reaping first, so
  // a concurrent kill() never hits a reused process id; may be called from
  // several threads and again after the child was reaped.
  Result<ExitStatus> wait();

  // Sends SIGKILL while the child is unreaped; a no-op afterwards.
  Result<void> kill();

  // The status when the child has been reaped.
  std::optional<ExitStatus> status() const;

 private:
  friend class Command;
  Child() = default;

  pid_t pid_ = -1;
  Fd stdin_, stdout_, stderr_;
  mutable std::mutex mu_;
  std::optional<ExitStatus> status_;
};

class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& more) {
    args_.insert(args_.end(), more.begin(), more.end());
    return *this;
  }
  Command& set_stdin(Stdio s) {
    stdin_ = s;
    return *this;
  }
  Command& set_stdout(Stdio s) {
    stdout_ = s;
    return *this;
  }
  Command& set_stderr(Stdio s) {
    stderr_ = s;
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }

  // Starts the child with the environment and working directory inherited.
  // A program that cannot be executed fails here with the system's text.
  // The child is killed when this program ends, however it ends.
  Result<std::shared_ptr<Child>> spawn() const;

  // Runs to completion: standard input closed at once, standard output and
  // standard error collected whole.
  Result<Output> output() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  Stdio stdin_ = Stdio::Pipe, stdout_ = Stdio::Pipe, stderr_ = Stdio::Pipe;
};

// Splits a byte stream into lines through an 8,192-byte buffer; each line
// keeps its terminator (the last one may lack it), and nullopt is the end
// of the stream. A line ends at the first LF among the buffered bytes; with
// `Ends::LfElseCr`, else at the first CR among them (ffmpeg's progress
// output), else it takes them all and reads on. A read error ends the
// stream: `OnReadError::KeepTail` hands out the unfinished line first,
// `DropTail` drops it.
class LineReader {
 public:
  using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t size)>;
  enum class Ends { Lf, LfElseCr };
  enum class OnReadError { KeepTail, DropTail };
  static constexpr std::size_t kBufferSize = 8192;

  // A pipe: LF ends a line, and a read error keeps the unfinished line.
  explicit LineReader(Fd fd);
  LineReader(ReadFn read, Ends ends, OnReadError onError) : read_(std::move(read)), ends_(ends), onError_(onError) {}
  std::optional<std::string> next_line();

 private:
  ReadFn read_;
  Ends ends_ = Ends::Lf;
  OnReadError onError_ = OnReadError::KeepTail;
  std::vector<char> buf_ = std::vector<char>(kBufferSize);
  std::size_t pos_ = 0, end_ = 0;
  bool done_ = false;
};

// One read of at most `size` bytes from a pipe, repeated when interrupted.
// 0 means end of file.
Result<std::size_t> read_some(const Fd& fd, char* buf, std::size_t size);

// Keeps the last few lines of a stream that nothing else reads (a child's
// error output), reading it on a thread of its own so the child never
// stalls on a full pipe.
class StreamTail {
 public:
  static std::shared_ptr<StreamTail> start(Fd fd, std::size_t keep = 8);
  // The last non-empty lines without their line ends, oldest first. Waits
  // until the stream has ended, but no longer than `limit` (a grandchild
  // could hold the pipe open).
  std::vector<std::string> last_lines(std::chrono::milliseconds limit);

 private:
  static constexpr std::size_t kMaxLine = 4096;
  explicit StreamTail(std::size_t keep) : keep_(keep) {}
  void add(std::string line);

  const std::size_t keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

}  // namespace vorlin::platform
