#pragma once
#include <cstddef>
#include <string>

namespace vorlin::platform {

// A random identifier over the 64-character URL-safe alphabet
// (A-Z, a-z, 0-9, "_" and "-"), from the system's entropy source.
std::string short_id(std::size_t length = 21);

}  // namespace vorlin::platform
