#pragma once
// Work spread over the machine's cores for the encoders: `count` items
// handed out one at a time to at most `threads` workers, the caller being
// one of them. Each worker gets its own state from `make_state`, so costly
// set-up (a deflater, a buffer) happens once per worker, not per item.
// An exception in a worker is thrown again here once all have stopped.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlin::imaging {

inline unsigned worker_count(std::size_t items) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(hw, std::max<std::size_t>(items, 1)));
}

template <class MakeState, class Work>
void parallel_items(std::size_t count, MakeState make_state, Work work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      auto state = make_state();
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(state, i);
    } catch (...) {
      // The first failure is thrown again in the caller; the others stop.
      next = count;
      std::lock_guard<std::mutex> g(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  const unsigned n = worker_count(count);
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorlin::imaging
