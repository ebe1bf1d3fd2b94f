#include "lib/runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace vorlin::runtime {

asio::thread_pool& task_pool() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

asio::thread_pool& blocking_pool() {
  // Blocking work waits on disks, not cores: allow more threads than cores.
  static asio::thread_pool pool(std::max(4u, 2 * std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace vorlin::runtime
