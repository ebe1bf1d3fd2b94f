/*
 * Runs a function on a fresh pthread with a chosen name and stack size, and joins it before
 * returning.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include "platform/os_error.hpp"

namespace vorlin::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  // The system keeps 15 bytes of a thread name plus its terminator. Whether naming succeeded is
  // not checked.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

Result<void> run_thread_and_wait(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  // start lives on this stack frame. The thread may use it only because the join below comes
  // before this function returns.
  ThreadStart start{name, std::move(body)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(os_error_text(rc));
  // When setstacksize fails (for example, a size below the system minimum), no thread is created,
  // but the attributes are still destroyed.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vorlin::platform
