/*
 * Gives tests a private folder that is removed when the object goes away, reads and writes whole
 * files, and points XDG_DATA_HOME at a folder for a scope.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlin::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorlin-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in the buffer in place and creates the folder with mode 0700.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal leaves the folder
  // behind.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ScopedDataHome::ScopedDataHome(const std::filesystem::path& dir) {
  // Whether the variable existed is recorded separately, because restoring it as an empty value
  // differs from unsetting it.
  if (const char* v = std::getenv("XDG_DATA_HOME")) {
    old_ = v;
    had_old_ = true;
  }
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  if (had_old_)
    ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace vorlin::test
