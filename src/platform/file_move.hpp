#pragma once
// Putting a file at a new path without ever losing it or the file that
// was there.

#include <filesystem>

#include "lib/common/result.hpp"

namespace vorlin::platform {

enum class Placed {
  Renamed,  // the file itself moved: the source path is gone
  Copied,   // a complete copy replaced the target: the source is still there
};

// Renames `from` onto `to` when both lie on one file system. Otherwise
// copies it into a temporary file beside `to`, flushes it to the disk with
// the source's mode and times, and renames that over `to`: whatever fails,
// the old target stays whole and no partial file is left. Fails with the
// system's text ("<message> (os error N)").
Result<Placed> place_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vorlin::platform
