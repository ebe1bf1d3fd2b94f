#pragma once
// File-system facts the cache sweep needs, read without following links:
// what kind of entry a path is and when the file was created.

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// A moment as the time since 1 January 1970 (UTC). Negative for earlier.
using FileTime = std::chrono::nanoseconds;

// The current time of the system clock in the same form.
FileTime now_since_epoch();

struct EntryFacts {
  // A plain file: not a folder, not a symbolic link, not a device or socket.
  bool is_regular_file = false;
  // The creation (birth) time; the status-change time on file systems that
  // keep no birth time.
  FileTime created{0};
};

// Reads the facts of `path` itself (a symbolic link is reported as a link,
// never followed). Fails with the operating-system error text.
Result<EntryFacts> entry_facts(const std::filesystem::path& path);

// What tells whether a plain file's content was changed: its identity, its
// length and its modification time.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  FileTime modified{0};
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the plain file at `path` (links followed); nothing for a
// path that is missing or is not a plain file (a pipe, a device).
std::optional<FileStamp> plain_file_stamp(const std::filesystem::path& path);

}  // namespace vorlin::platform
