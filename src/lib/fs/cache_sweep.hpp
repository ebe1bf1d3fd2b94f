#pragma once
// The stale-file sweep of the cache folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "platform/file_times.hpp"

namespace vorlin::fs {

// What the video jobs pass: files older than a day go.
inline constexpr std::uint64_t kStaleFileMaxAgeMs = 86'400'000;

// Deletes every plain file directly inside `folder` whose creation time lies
// more than `maxAgeMs` milliseconds before the start of the sweep. Folders,
// symbolic links and anything beneath them stay. Answers the deleted paths
// in the order of deletion, or the operating-system error text of the step
// that stopped the sweep (deletions made before it stand). Each file-system
// step runs on the blocking pool.
runtime::Task<Result<std::vector<std::filesystem::path>>> delete_stale_files(std::string folder,
                                                                             std::uint64_t maxAgeMs);

// The same sweep measured against a given "now" instead of the clock.
runtime::Task<Result<std::vector<std::filesystem::path>>> delete_stale_files(std::string folder, std::uint64_t maxAgeMs,
                                                                             platform::FileTime now);

}  // namespace vorlin::fs
