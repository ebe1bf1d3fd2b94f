#pragma once
// Hands one file operation to the blocking pool and awaits its Result.

#include <optional>
#include <type_traits>
#include <utility>

#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"

namespace vorlin::fs {

// runtime::spawn_blocking needs a default-constructible outcome, which a
// Result holding a value is not; carrying it in an optional keeps the
// "background task failed" rule while allowing any Result.
template <class F>
auto on_blocking_pool(F f) -> runtime::Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  std::optional<R> outcome =
      co_await runtime::spawn_blocking([f = std::move(f)]() mutable -> std::optional<R> { return f(); });
  if (!outcome) co_return R(err(runtime::kBackgroundTaskFailed));
  co_return std::move(*outcome);
}

}  // namespace vorlin::fs
