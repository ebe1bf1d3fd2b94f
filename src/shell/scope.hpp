#pragma once
// A live path scope: patterns that admit one path, a folder's direct entries
// or everything beneath a folder. The file-access command set and the
// local-file route each keep one; picks and drops widen them for the run.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::shell {

class PathScope {
 public:
  enum class Kind { Exact, Children, Recursive };
  struct Pattern {
    std::filesystem::path base;
    Kind kind = Kind::Exact;
  };

  // Parses "PATH", "PATH/*" or "PATH/**", with "$APPDATA" at its start
  // standing for `app_data`. Returns false for a relative or empty path.
  static bool parse(std::string_view text, const std::filesystem::path& app_data, Pattern& out);

  void allow(Pattern p);
  void deny(Pattern p);
  void allow_file(const std::filesystem::path& file) { allow({file, Kind::Exact}); }
  // The folder itself and its direct entries, or everything beneath it.
  void allow_directory(const std::filesystem::path& dir, bool recursive);

  // True when some allow pattern matches and no deny pattern does. A
  // relative path or one with a ".." component is never allowed.
  bool allows(const std::filesystem::path& p) const;

  // The one rule of every check against a scope, the local-file route's and
  // the directory listing's alike: the path as given is allowed and, where
  // links lead elsewhere, so is the place it really is.
  bool admits(const std::filesystem::path& p) const;
  static bool admits(const std::filesystem::path& p, const std::function<bool(const std::filesystem::path&)>& allowed);

  static bool matches(const Pattern& pattern, const std::filesystem::path& p);
  static bool is_plain_absolute(const std::filesystem::path& p);

 private:
  mutable std::mutex mu_;
  std::vector<Pattern> allow_, deny_;
};

}  // namespace vorlin::shell
