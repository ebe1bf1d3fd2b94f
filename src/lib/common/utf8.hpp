#pragma once
#include <string>
#include <string_view>

namespace vorlin::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart, as WHATWG and Unicode recommend.
std::string sanitize(std::string_view bytes);

}  // namespace vorlin::utf8
