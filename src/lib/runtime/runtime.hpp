#pragma once
// The task run time: a multi-thread pool on which commands run as
// coroutines, and a separate pool for blocking file operations.

#include <utility>  // must precede Asio: Boost 1.74 uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

#include "lib/common/result.hpp"

namespace vorlin::runtime {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// The process-wide pools, made on first use.
asio::thread_pool& task_pool();
asio::thread_pool& blocking_pool();

inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs f() on the blocking pool and awaits its Result. A job that ends
// abnormally (throws) fails with "background task failed".
template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  try {
    co_return co_await asio::co_spawn(
        blocking_pool(), [f = std::move(f)]() mutable -> Task<R> { co_return f(); },
        asio::use_awaitable);
  } catch (...) {
    co_return R(err(kBackgroundTaskFailed));
  }
}

}  // namespace vorlin::runtime
