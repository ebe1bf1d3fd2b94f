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
// copies it into an unnamed file in `to`'s folder (a hidden part file where
// the file system has no unnamed files), flushes it to the disk with the
// source's mode and times, and only then gives it the name `to`: whatever
// fails, the old target stays whole, and not even a kill in the middle of
// the copy leaves a partial file in the folder. Fails with the system's
// text ("<message> (os error N)").
Result<Placed> place_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vorlin::platform
