#pragma once
#include <filesystem>
#include <string>

namespace vorlin::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

// Points XDG_DATA_HOME at a folder for the object's lifetime, so the
// app-data folder of the code under test is that folder joined with the
// identifier.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::filesystem::path& dir);
  ~ScopedDataHome();

 private:
  std::string old_;
  bool had_old_ = false;
};

}  // namespace vorlin::test
