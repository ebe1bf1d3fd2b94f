#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// Runs `body` on a thread of its own with the given name (the system shows at
// most 15 bytes of it) and stack size, and waits until it returns. Fails with
// the system's error text when the thread cannot be made; a thread that cannot
// be named runs unnamed.
Result<void> run_thread_and_wait(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace vorlin::platform
