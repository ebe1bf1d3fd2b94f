#pragma once
#include <cstddef>
#include <string>

namespace vorlin::platform {

// Fills `out` from the system's entropy source (getrandom). Ends the program
// when that source fails, since nothing weaker may stand in for it.
void random_bytes(unsigned char* out, std::size_t length);

// A random identifier over the 64-character URL-safe alphabet
// (A-Z, a-z, 0-9, "_" and "-"), from the system's entropy source; fit for
// secrets, keys and policy nonces.
std::string short_id(std::size_t length = 21);

}  // namespace vorlin::platform
