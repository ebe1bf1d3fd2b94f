/*
 * Blocks the quit signals, then waits for them synchronously on a detached thread that calls the
 * handler once, for the first one.
 */
#include "platform/quit_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vorlin::platform {

void handle_quit_signals(std::function<void(int)> on_quit) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread([quit, on_quit = std::move(on_quit)] {
    int sig = 0;
    // sigwait returns nonzero only on error, so the loop retries until a signal is taken.
    while (sigwait(&quit, &sig) != 0) {}
    on_quit(sig);
  }).detach();
}

}  // namespace vorlin::platform
