#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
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
        while (::waitid(P_PID, pid, &i, WEXITED) != 0 && errno == EINTR) {}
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

namespace {

// What the child needs between fork and exec, prepared beforehand: after
// the fork only async-signal-safe calls may run, so nothing is allocated.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdio[3] = {-1, -1, -1};  // descriptor to put at 0, 1, 2; -1 inherits
  pid_t parent = 0;
  int report = -1;  // write end of the exec-error pipe (close-on-exec)
};

[[noreturn]] void exec_child(const ExecPlan& plan) {
  int e = 0;
  for (int i = 0; i < 3 && e == 0; ++i) {
    const int fd = plan.stdio[i];
    if (fd < 0) continue;
    // The parent moved every source descriptor above 2, so a dup2 never
    // overwrites one that is still to be placed; dup2 clears close-on-exec.
    if (::dup2(fd, i) < 0) e = errno;
  }
  // The child must not outlive the program, however the program ends. The
  // signal follows the thread that forked, which is the spawner thread that
  // lives as long as the process.
  if (e == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
  // The parent may have died before the line above took effect.
  if (e == 0 && ::getppid() != plan.parent) ::_exit(127);
  if (e == 0) {
    // Handlers of the parent must not run in the child; the child starts
    // with nothing blocked, as a freshly started program expects.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    e = errno;
  }
  ssize_t ignored = ::write(plan.report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// Forks and execs; the pid, or the errno of the step that failed (in the
// parent or, reported through a pipe, in the child before its exec).
Result<pid_t> fork_exec(ExecPlan plan) {
  auto report = make_pipe();
  if (!report) return err(report.error());
  plan.report = report->write.get();
  plan.parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid < 0) return err(last_os_error_text());
  if (pid == 0) exec_child(plan);
  report->write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    siginfo_t info{};
    while (::waitid(P_PID, pid, &info, WEXITED) != 0 && errno == EINTR) {}
    return err(os_error_text(child_errno));
  }
  return pid;
}

// One thread forks every child. The parent-death signal is tied to the
// thread that forked, so children started from short-lived threads would
// die with those threads; this one lives until the process ends. Its
// signals stay blocked, so no handler runs between fork and exec.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: it lives to the end
    return *s;
  }

  Result<pid_t> run(const ExecPlan& plan) {
    Job job{plan, std::nullopt, false};
    std::unique_lock lk(mu_);
    queue_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lk, [&] { return job.done; });
    return std::move(*job.outcome);
  }

 private:
  struct Job {
    ExecPlan plan;
    std::optional<Result<pid_t>> outcome;
    bool done = false;
  };

  Spawner() {
    sigset_t all, old;
    sigfillset(&all);
    // The new thread inherits the blocked set; this thread gets its own back.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([this] { loop(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void loop() {
    pthread_setname_np(pthread_self(), "spawner");
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lk.unlock();
      auto outcome = fork_exec(job->plan);
      lk.lock();
      job->outcome.emplace(std::move(outcome));
      job->done = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
};

// A descriptor the child will get at 0, 1 or 2 must not itself sit at one
// of those numbers, or placing one could overwrite another.
Result<Fd> above_stdio(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return err(last_os_error_text());
  return Fd(moved);
}

}  // namespace

Result<std::shared_ptr<Child>> Command::spawn() const {
  std::shared_ptr<Child> child(new Child());

  // Child ends of the standard streams, closed in the parent once the child
  // has them (they are close-on-exec, so the child keeps only 0, 1 and 2).
  Fd child_ends[3];
  Fd* parent_ends[3] = {&child->stdin_, &child->stdout_, &child->stderr_};
  const Stdio modes[3] = {stdin_, stdout_, stderr_};
  ExecPlan plan;
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::Pipe: {
        auto p = make_pipe();
        if (!p) return err(p.error());
        Fd theirs = i == 0 ? std::move(p->read) : std::move(p->write);
        *parent_ends[i] = i == 0 ? std::move(p->write) : std::move(p->read);
        auto placed = above_stdio(std::move(theirs));
        if (!placed) return err(placed.error());
        child_ends[i] = std::move(placed).value();
        break;
      }
      case Stdio::Null: {
        Fd null(::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!null.valid()) return err("/dev/null: " + last_os_error_text());
        auto placed = above_stdio(std::move(null));
        if (!placed) return err(placed.error());
        child_ends[i] = std::move(placed).value();
        break;
      }
      case Stdio::Inherit:
        break;
    }
    plan.stdio[i] = child_ends[i].valid() ? child_ends[i].get() : -1;
  }

  std::vector<std::string> argv_store;
  argv_store.push_back(program_.string());
  argv_store.insert(argv_store.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string path = program_.string();
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  auto pid = Spawner::get().run(plan);
  if (!pid) return err(std::move(pid).error());
  child->pid_ = *pid;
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
      // Nothing could read the pipes any more: end the child rather than
      // wait for one that may be stuck writing to them.
      std::string failure = "could not read the output of " + program_.string() + ": " + last_os_error_text();
      (void)child->kill();
      (void)child->wait();
      return err(std::move(failure));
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

LineReader::LineReader(Fd fd) {
  auto pipe = std::make_shared<Fd>(std::move(fd));
  read_ = [pipe](char* buf, std::size_t size) { return read_some(*pipe, buf, size); };
}

std::optional<std::string> LineReader::next_line() {
  if (done_) return std::nullopt;
  std::string line;
  for (;;) {
    if (pos_ == end_) {
      auto got = read_(buf_.data(), buf_.size());
      if (!got || *got == 0) {
        done_ = true;
        if ((got || onError_ == OnReadError::KeepTail) && !line.empty()) return line;
        return std::nullopt;
      }
      pos_ = 0;
      end_ = *got;
    }
    const char* begin = buf_.data() + pos_;
    const std::size_t held = end_ - pos_;
    const void* cut = std::memchr(begin, '\n', held);
    if (!cut && ends_ == Ends::LfElseCr) cut = std::memchr(begin, '\r', held);
    if (cut) {
      const std::size_t n = static_cast<const char*>(cut) - begin + 1;
      line.append(begin, n);
      pos_ += n;
      return line;
    }
    line.append(begin, held);
    pos_ = end_;
  }
}

Result<std::size_t> read_some(const Fd& fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, size);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return err(last_os_error_text());
  }
}

std::shared_ptr<StreamTail> StreamTail::start(Fd fd, std::size_t keep) {
  std::shared_ptr<StreamTail> tail(new StreamTail(keep));
  if (!fd.valid()) {
    tail->ended_ = true;
    return tail;
  }
  std::thread([tail, f = std::move(fd)]() mutable {
    LineReader lines(std::move(f));
    while (auto line = lines.next_line()) tail->add(std::move(*line));
    std::lock_guard lk(tail->mu_);
    tail->ended_ = true;
    tail->cv_.notify_all();
  }).detach();
  return tail;
}

void StreamTail::add(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  std::lock_guard lk(mu_);
  lines_.push_back(std::move(line));
  if (lines_.size() > keep_) lines_.pop_front();
}

std::vector<std::string> StreamTail::last_lines(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit, [&] { return ended_; });
  return {lines_.begin(), lines_.end()};
}

}  // namespace vorlin::platform
