#pragma once
// Byte-wise text helpers for names the program itself defines (extensions,
// encoder names): only ASCII letters change, every other byte stays, so no
// locale and no look-alike letter from another script can match.

#include <string>
#include <string_view>

namespace vorlin {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vorlin
