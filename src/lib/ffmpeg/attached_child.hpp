#pragma once
// The ffmpeg children of the information and thumbnail commands: killed when
// the window goes away, after their wait, or at once when no window exists.

#include <atomic>
#include <memory>

#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "platform/child_process.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

// Kills the child; logs "child process killed." at info level (when
// `logSuccess`) or "child process could not be killed <reason>" at error
// level. Killing a child that has ended succeeds and does nothing.
void kill_child_logged(platform::Child& child, bool logSuccess);

// Ends a child that nobody is going to wait for: kills it and reaps it on
// the blocking pool, so it neither runs on unwatched nor stays a zombie.
runtime::Task<void> end_unwatched_child(std::shared_ptr<platform::Child> child);

// A running child that the main window's destruction kills.
struct AttachedChild {
  std::shared_ptr<platform::Child> child;
  std::shared_ptr<app::Window> window;
  app::EventId listener = 0;
  // Set once the window's destruction has killed the child.
  std::shared_ptr<std::atomic<bool>> windowClosed;

  bool killed_by_closing_window() const { return windowClosed && windowClosed->load(); }

  // Stops listening to the window, then kills the child (see
  // kill_child_logged).
  void detach(bool logSuccess);
};

// Spawns the command and ties the child to the main window, so that the
// window's destruction kills it. Fails with the spawn's error, or with
// "Could not attach to main window" (after ending the child) when there is
// no main window.
runtime::Task<Result<AttachedChild>> spawn_attached_child(app::AppHandlePtr app, platform::Command command);

}  // namespace vorlin::ffmpeg
