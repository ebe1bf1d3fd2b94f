#pragma once
// Runs a command's task on the shell's task pool and hands back its outcome.

#include <optional>
#include <utility>

#include <boost/asio/use_future.hpp>

#include "lib/runtime/runtime.hpp"

namespace vorlin::test {

template <class T>
T run_task(runtime::Task<T> task) {
  namespace asio = boost::asio;
  // The outcome travels in an optional: a Result has no empty state.
  auto future = asio::co_spawn(
      runtime::task_pool(),
      [t = std::move(task)]() mutable -> runtime::Task<std::optional<T>> { co_return co_await std::move(t); },
      asio::use_future);
  return std::move(*future.get());
}

}  // namespace vorlin::test
