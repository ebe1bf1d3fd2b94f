#pragma once
// A small tmpfs of the test's own, for faults a user's machine really has:
// a full disk, a read-only folder, a second file system.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace vorlin::test {

class Tmpfs {
 public:
  // Mounts a tmpfs of `size` (mount's form, "2m") at a fresh folder. Needs
  // the right to mount; ok() tells whether it worked and why() why not.
  explicit Tmpfs(const std::string& size = "2m");
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

  // Writes a filler file until at most `leave` bytes are free.
  void fill_leaving(std::uint64_t leave);
  // Makes the whole file system read-only.
  void make_read_only();

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vorlin::test

// Skips the test, saying why, when no tmpfs can be mounted here.
#define VORLIN_NEED_TMPFS(fs) \
  if (!(fs).ok()) GTEST_SKIP() << "no tmpfs can be mounted here: " << (fs).why()
