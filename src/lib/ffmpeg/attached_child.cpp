#include "lib/ffmpeg/attached_child.hpp"

#include <string>
#include <utility>

#include "lib/ffmpeg/video_info.hpp"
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
  auto reaping = runtime::spawn_blocking(reap);
  (void)co_await std::move(reaping);
}

void AttachedChild::detach(bool logSuccess) {
  window->unlisten(listener);
  kill_child_logged(*child, logSuccess);
}

runtime::Task<Result<AttachedChild>> spawn_attached_child(app::AppHandlePtr app, platform::Command command) {
  auto spawned = command.spawn();
  if (!spawned) co_return err(std::move(spawned).error());
  std::shared_ptr<platform::Child> child = std::move(spawned).value();

  auto window = app->get_window(kMainWindow);
  if (!window) {
    // Nobody would ever wait for this child: end it here rather than leave
    // it running.
    auto ending = end_unwatched_child(child);
    co_await std::move(ending);
    co_return err(kCouldNotAttachToMainWindow);
  }

  auto closed = std::make_shared<std::atomic<bool>>(false);
  const app::EventId listener =
      window->listen(std::string(app::kWindowDestroyedEvent), [child, closed](const app::Event&) {
        // Set before the kill: whoever looks at the child's end then knows
        // it was ours.
        closed->store(true);
        kill_child_logged(*child, true);
      });
  co_return AttachedChild{std::move(child), std::move(window), listener, std::move(closed)};
}

}  // namespace vorlin::ffmpeg
