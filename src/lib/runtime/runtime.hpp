#pragma once
// The task run time: a multi-thread pool on which commands run as
// coroutines, and a separate pool for blocking file operations.

#include <utility>  // must precede Asio: Boost 1.74 uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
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
// abnormally (throws) fails with "background task failed: " and the
// exception's text. Pass f as a named
// lambda, not one written inside the co_await expression (see below).
template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // The outcome waits in an optional, so R needs no empty state. The job
  // captures only references (they live in this frame until it resumes):
  // GCC 12 destroys a capturing lambda twice when it is a temporary of a
  // co_await expression, which corrupted the captured values.
  std::optional<R> outcome;
  auto start = [&outcome, &f](auto handler) {
    asio::post(blocking_pool(), [&outcome, &f, handler = std::move(handler)]() mutable {
      try {
        outcome.emplace(f());
      } catch (const std::exception& e) {
        outcome.emplace(err(std::string(kBackgroundTaskFailed) + ": " + e.what()));
      } catch (...) {
        outcome.emplace(err(std::string(kBackgroundTaskFailed) + ": an exception that is not a std::exception"));
      }
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(ex, std::move(handler));
    });
  };
  auto finished = asio::async_initiate<const asio::use_awaitable_t<>, void()>(start, asio::use_awaitable);
  co_await std::move(finished);
  if (!outcome) co_return R(err(kBackgroundTaskFailed));
  co_return std::move(*outcome);
}

}  // namespace vorlin::runtime
