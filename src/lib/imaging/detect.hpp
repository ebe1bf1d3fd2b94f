#pragma once
// Telling an image's format from its first bytes, never from its name.

#include <string_view>

#include "lib/imaging/formats.hpp"

namespace vorlin::imaging {

// The format whose signature the bytes start with; Unknown for anything
// else (an empty or short buffer included).
OutputImageFormat detect_format(std::string_view bytes);

}  // namespace vorlin::imaging
