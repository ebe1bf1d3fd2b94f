#pragma once
// Colour management for targets that cannot carry an ICC profile: the
// pixels are moved from the source's profile into sRGB, which is how a
// viewer shows a picture without one.

#include "lib/imaging/types.hpp"

namespace vorlin::imaging {

// Converts every frame of `picture` from its ICC profile to sRGB (alpha
// kept) and drops the profile. A picture without a profile, or with one
// that is not an RGB profile or cannot be read, keeps its pixels and its
// profile; the answer says whether the pixels were converted.
bool convert_to_srgb(Picture& picture);

}  // namespace vorlin::imaging
