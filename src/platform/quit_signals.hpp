#pragma once
// The signals that ask a program to end (SIGTERM, SIGINT), for programs
// without a main loop of their own.

#include <functional>

namespace vorlin::platform {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// it starts afterwards, and calls `on_quit` with the signal's number on a
// thread of its own when the first one arrives. Call it before any other
// thread exists.
void handle_quit_signals(std::function<void(int signal)> on_quit);

}  // namespace vorlin::platform
