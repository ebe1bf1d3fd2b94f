#pragma once
// The text of a file-system error as every file command answers it.

#include <string>
#include <system_error>

#include "platform/os_error.hpp"

namespace vorlin::fs {

inline std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return platform::os_error_text(ec.value());
  return ec.message();
}

}  // namespace vorlin::fs
