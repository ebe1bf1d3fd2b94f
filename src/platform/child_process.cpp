#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace vorlin::platform {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ExitStatus::to_string() const {
  if (code) return "exit code: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "unknown";
}

namespace {

struct PipePair {
  Fd read, write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(last_os_error_text());
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

ExitStatus status_from_siginfo(const siginfo_t& info) {
  ExitStatus st;
  if (info.si_code == CLD_EXITED)
    st.code = info.si_status;
  else
    st.signal = info.si_status;
  return st;
}

}  // namespace

Child::~Child() {
  // A handle dropped without a wait must not leave a zombie behind; the
  // owner decides whether to kill first.
  std::lock_guard lk(mu_);
  if (!status_ && pid_ > 0) {
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid_) {
      status_ = status_from_siginfo(info);
    } else {
      // Still running: reap it from a detached thread when it ends.
      pid_t pid = pid_;
      std::thread([pid] {
        siginfo_t i{};
        while (::waitid(P_PID, pid, &i, WEXITED) != 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
}

Result<ExitStatus> Child::wait() {
  {
    std::lock_guard lk(mu_);
    if (status_) return *status_;
  }
  // Wait without reaping, so the pid stays ours until we reap under the lock.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    int e = errno;
    std::lock_guard lk(mu_);
    if (status_) return *status_;  // reaped meanwhile by another waiter
    return err(os_error_text(e));
  }
  std::lock_guard lk(mu_);
  if (status_) return *status_;
  siginfo_t reaped{};
  while (::waitid(P_PID, pid_, &reaped, WEXITED) != 0) {
    if (errno == EINTR) continue;
    return err(last_os_error_text());
  }
  status_ = status_from_siginfo(reaped);
  return *status_;
}

Result<void> Child::kill() {
  std::lock_guard lk(mu_);
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) {
    if (errno == ESRCH) return {};
    return err(last_os_error_text());
  }
  return {};
}

std::optional<ExitStatus> Child::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

Result<std::shared_ptr<Child>> Command::spawn() const {
  std::shared_ptr<Child> child(new Child());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    ~Cleanup() { posix_spawn_file_actions_destroy(fa); }
  } cleanup{&fa};

  // Child ends of the pipes, closed in the parent once the child has them.
  Fd child_ends[3];
  Fd* parent_ends[3] = {&child->stdin_, &child->stdout_, &child->stderr_};
  const Stdio modes[3] = {stdin_, stdout_, stderr_};
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::Pipe: {
        auto p = make_pipe();
        if (!p) return err(p.error());
        if (i == 0) {
          child_ends[i] = std::move(p->read);
          *parent_ends[i] = std::move(p->write);
        } else {
          child_ends[i] = std::move(p->write);
          *parent_ends[i] = std::move(p->read);
        }
        posix_spawn_file_actions_adddup2(&fa, child_ends[i].get(), i);
        break;
      }
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Inherit:
        break;
    }
  }

  std::vector<std::string> argv_store;
  argv_store.push_back(program_.string());
  argv_store.insert(argv_store.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_.c_str(), &fa, nullptr, argv.data(), environ);
  if (rc != 0) return err(os_error_text(rc));
  child->pid_ = pid;
  return child;
}

Result<Output> Command::output() const {
  Command c = *this;
  c.stdin_ = Stdio::Pipe;
  c.stdout_ = Stdio::Pipe;
  c.stderr_ = Stdio::Pipe;
  auto spawned = c.spawn();
  if (!spawned) return err(spawned.error());
  auto child = *spawned;
  child->take_stdin().reset();
  Fd out = child->take_stdout(), errfd = child->take_stderr();
  Output result;
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  Fd* fds[2] = {&out, &errfd};
  char buf[65536];
  while (out.valid() || errfd.valid()) {
    pollfd pfds[2];
    int n = 0;
    int map[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i]->valid()) {
        pfds[n] = {fds[i]->get(), POLLIN, 0};
        map[n++] = i;
      }
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(pfds[k].fd, buf, sizeof buf);
      if (r > 0)
        sinks[map[k]]->append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        fds[map[k]]->reset();
    }
  }
  auto st = child->wait();
  if (!st) return err(st.error());
  result.status = *st;
  return result;
}

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return line;
    }
    if (eof_) {
      if (pos_ < buf_.size()) {
        std::string line = buf_.substr(pos_);
        pos_ = buf_.size();
        return line;
      }
      return std::nullopt;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char tmp[8192];
    ssize_t r = ::read(fd_.get(), tmp, sizeof tmp);
    if (r > 0)
      buf_.append(tmp, static_cast<size_t>(r));
    else if (r == 0 || errno != EINTR)
      eof_ = true;
  }
}

Result<std::size_t> read_some(const Fd& fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, size);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return err(last_os_error_text());
  }
}

void drain_in_background(Fd fd) {
  if (!fd.valid()) return;
  std::thread([f = std::move(fd)]() mutable {
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(f.get(), buf, sizeof buf);
      if (r > 0) continue;
      if (r < 0 && errno == EINTR) continue;
      break;
    }
  }).detach();
}

}  // namespace vorlin::platform
