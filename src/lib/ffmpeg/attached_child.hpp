#pragma once
// The ffmpeg children of the information and thumbnail commands: killed when
// the window goes away, after their wait, or at once when no window exists.

#include <memory>

#include "lib/runtime/runtime.hpp"
#include "platform/child_process.hpp"

namespace vorlin::ffmpeg {

// Kills the child; logs "child process killed." at info level (when
// `logSuccess`) or "child process could not be killed <reason>" at error
// level. Killing a child that has ended succeeds and does nothing.
void kill_child_logged(platform::Child& child, bool logSuccess);

// Ends a child that nobody is going to wait for: kills it and reaps it on
// the blocking pool, so it neither runs on unwatched nor stays a zombie.
runtime::Task<void> end_unwatched_child(std::shared_ptr<platform::Child> child);

}  // namespace vorlin::ffmpeg
