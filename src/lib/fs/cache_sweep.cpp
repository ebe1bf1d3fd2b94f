#include "lib/fs/cache_sweep.hpp"

#include <chrono>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace vorlin::fs {

namespace fsys = std::filesystem;

namespace {

// One listing of the folder: the entries' paths, in the order the system
// gives them.
Result<std::vector<fsys::path>> list_folder(const fsys::path& folder) {
  std::error_code ec;
  fsys::directory_iterator it(folder, ec);
  if (ec) return err(platform::os_error_text(ec));
  std::vector<fsys::path> entries;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) return err(platform::os_error_text(ec));
    entries.push_back(it->path());
  }
  if (ec) return err(platform::os_error_text(ec));
  return entries;
}

Result<void> remove_plain_file(const fsys::path& p) {
  std::error_code ec;
  if (!fsys::remove(p, ec) && ec) return err(platform::os_error_text(ec));
  return {};
}

}  // namespace

runtime::Task<Result<std::vector<fsys::path>>> delete_stale_files(std::string folder, std::uint64_t maxAgeMs) {
  auto sweeping = delete_stale_files(std::move(folder), maxAgeMs, platform::now_since_epoch());
  Result<std::vector<fsys::path>> swept = co_await std::move(sweeping);
  co_return swept;
}

runtime::Task<Result<std::vector<fsys::path>>> delete_stale_files(std::string folder, std::uint64_t maxAgeMs,
                                                                  platform::FileTime now) {
  const fsys::path dir = platform::path_from_string(folder);
  // Each job is a named lambda: a capturing lambda written inside a co_await
  // expression is destroyed twice by GCC 12.
  auto listJob = [&dir] { return list_folder(dir); };
  auto listingTask = runtime::spawn_blocking(listJob);
  auto listing = co_await std::move(listingTask);
  if (!listing) co_return err(std::move(listing).error());

  // Saturate rather than overflow for absurdly large ages.
  using Ns = platform::FileTime;
  const auto maxMs = std::chrono::duration_cast<std::chrono::milliseconds>(Ns::max()).count();
  const Ns maxAge = maxAgeMs >= static_cast<std::uint64_t>(maxMs)
                        ? Ns::max()
                        : Ns(std::chrono::milliseconds(static_cast<std::int64_t>(maxAgeMs)));

  std::vector<fsys::path> deleted;
  for (const auto& entry : *listing) {
    auto factsJob = [&entry] { return platform::entry_facts(entry); };
    auto factsTask = runtime::spawn_blocking(factsJob);
    auto facts = co_await std::move(factsTask);
    if (!facts) co_return err(std::move(facts).error());
    if (!facts->is_regular_file) continue;
    if (facts->created < Ns::zero()) continue;  // before 1970: no sensible age
    // A creation time after "now" (the clock was set back) counts as new.
    const Ns age = facts->created > now ? Ns::zero() : now - facts->created;
    if (age <= maxAge) continue;
    auto removeJob = [&entry] { return remove_plain_file(entry); };
    auto removeTask = runtime::spawn_blocking(removeJob);
    auto removed = co_await std::move(removeTask);
    if (!removed) co_return err(std::move(removed).error());
    deleted.push_back(entry);
  }
  co_return deleted;
}

}  // namespace vorlin::fs
