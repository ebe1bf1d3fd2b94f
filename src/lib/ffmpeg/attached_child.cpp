#include "lib/ffmpeg/attached_child.hpp"

#include "lib/log/log.hpp"

namespace vorlin::ffmpeg {

void kill_child_logged(platform::Child& child, bool logSuccess) {
  auto killed = child.kill();
  auto& log = log::target(log::kFfmpeg);
  if (!killed)
    log.error("child process could not be killed {}", killed.error());
  else if (logSuccess)
    log.info("child process killed.");
}

runtime::Task<void> end_unwatched_child(std::shared_ptr<platform::Child> child) {
  if (!child->kill()) co_return;  // a child we cannot kill would never be reaped here
  auto reap = [&child] {
    (void)child->wait();
    return Result<void>();
  };
  (void)co_await runtime::spawn_blocking(reap);
}

}  // namespace vorlin::ffmpeg
