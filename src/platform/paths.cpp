/*
 * Locates the running program and the per-user data folder, makes folders private to the user, and
 * converts paths to and from the page's text. executable_dir builds on executable_path, and
 * app_data_dir builds on roaming_app_data_dir. create_private_folder first runs
 * create_private_directories, then checks and tightens the last folder through a single
 * descriptor. Failures come back as result text or as std::error_code values.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "lib/common/utf8.hpp"
#include "platform/os_error.hpp"

namespace vorlin::platform {

Result<std::filesystem::path> executable_path() {
  std::string buf(4096, '\0');
  for (;;) {
    // readlink neither terminates the text nor reports truncation. A result that fills the whole
    // buffer may therefore be cut, so the buffer doubles (4096, 8192, …) until the link fits with
    // room to spare.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return err(last_os_error_text());
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return err(exe.error());
  // For "/" the parent path is "/" again, which counts as having no parent.
  if (!exe->has_parent_path() || exe->parent_path() == *exe) return err("current executable path has no parent");
  return exe->parent_path();
}

Result<std::filesystem::path> roaming_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return err("no home directory");
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = roaming_app_data_dir();
  if (!base) return base;
  return *base / std::string(identifier);
}

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty()) return ec;
  auto make = [&]() -> bool {
    // The umask can only remove bits, so a folder made here is never wider than 0700.
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    ec.assign(errno, std::generic_category());
    return false;
  };
  if (make()) return {};
  // On ENOENT the missing parent is made first, recursively, and then this folder is retried. For
  // a/b/c where only a exists: c fails, b is made, then c is made. Recursion stops where
  // parent_path equals the path itself or there is none.
  if (ec == std::errc::no_such_file_or_directory && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path())) return parent;
    ec.clear();
    if (make()) return {};
  }
  std::error_code dir_ec;
  // mkdir also fails when the folder already exists or another process made it first. A folder
  // there counts as success, while any other entry keeps the mkdir error.
  if (std::filesystem::is_directory(dir, dir_ec)) return {};
  return ec;
}

std::error_code create_private_folder(const std::filesystem::path& dir) {
  if (auto ec = create_private_directories(dir)) return ec;
  if (dir.empty()) return {};
  // The folder that was checked is the one changed: opened once, then
  // looked at and changed through the descriptor.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  struct stat st {};
  // A folder owned by someone else is left as it is.
  const bool failed =
      ::fstat(fd, &st) != 0 || (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0);
  // errno still belongs to the failed fstat or fchmod here, because it is read before close.
  if (failed) ec.assign(errno, std::generic_category());
  ::close(fd);
  return ec;
}

std::string path_to_string(const std::filesystem::path& p) { return utf8::sanitize(p.native()); }

std::filesystem::path path_from_string(std::string_view text) {
#ifdef _WIN32
  std::string s(text);
  for (char& c : s)
    if (c == '\\') c = '/';
  return std::filesystem::path(s);
#else
  // Here a backslash is an ordinary character of a file name.
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace vorlin::platform
