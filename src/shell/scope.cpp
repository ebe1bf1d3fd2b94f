#include "shell/scope.hpp"

#include <optional>
#include <system_error>

namespace vorlin::shell {

namespace fs = std::filesystem;

namespace {

// Lexical form without "." parts or a trailing separator.
fs::path tidy(const fs::path& p) {
  fs::path n = p.lexically_normal();
  std::string s = n.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// True when `child` lies beneath `base` (not equal to it), and sets `depth`
// to the number of components below.
bool beneath(const fs::path& base, const fs::path& child, size_t& depth) {
  auto b = base.begin(), c = child.begin();
  for (; b != base.end(); ++b, ++c)
    if (c == child.end() || *b != *c) return false;
  depth = 0;
  for (; c != child.end(); ++c) ++depth;
  return depth > 0;
}

}  // namespace

bool PathScope::is_plain_absolute(const fs::path& p) {
  if (p.empty() || !p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

bool PathScope::parse(std::string_view text, const fs::path& app_data, Pattern& out) {
  std::string t(text);
  constexpr std::string_view kAppData = "$APPDATA";
  if (t.starts_with(kAppData)) t = app_data.native() + t.substr(kAppData.size());
  Kind kind = Kind::Exact;
  if (t.ends_with("/**")) {
    kind = Kind::Recursive;
    t.resize(t.size() - 3);
  } else if (t.ends_with("/*")) {
    kind = Kind::Children;
    t.resize(t.size() - 2);
  }
  fs::path base(t);
  if (!is_plain_absolute(base)) return false;
  out = Pattern{tidy(base), kind};
  return true;
}

// The same place reached without links. The local-file route checks where a
// file really lies, so a folder allowed through a linked path (a linked home
// or data folder) must admit its real location too.
namespace {
std::optional<PathScope::Pattern> real_alias(const PathScope::Pattern& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p.base, ec);
  if (ec || real.empty()) return std::nullopt;
  real = tidy(real);
  if (real == p.base || !PathScope::is_plain_absolute(real)) return std::nullopt;
  return PathScope::Pattern{real, p.kind};
}
}  // namespace

void PathScope::allow(Pattern p) {
  p.base = tidy(p.base);
  auto alias = real_alias(p);
  std::lock_guard lock(mu_);
  allow_.push_back(std::move(p));
  if (alias) allow_.push_back(std::move(*alias));
}

void PathScope::deny(Pattern p) {
  p.base = tidy(p.base);
  auto alias = real_alias(p);
  std::lock_guard lock(mu_);
  deny_.push_back(std::move(p));
  if (alias) deny_.push_back(std::move(*alias));
}

void PathScope::allow_directory(const fs::path& dir, bool recursive) {
  allow({dir, Kind::Exact});
  allow({dir, recursive ? Kind::Recursive : Kind::Children});
}

bool PathScope::matches(const Pattern& pattern, const fs::path& p) {
  if (pattern.base == p) return true;  // "X/**" and "X/*" admit X itself too
  size_t depth = 0;
  switch (pattern.kind) {
    case Kind::Exact:
      return false;
    case Kind::Children:
      return beneath(pattern.base, p, depth) && depth == 1;
    case Kind::Recursive:
      return beneath(pattern.base, p, depth);
  }
  return false;
}

bool PathScope::allows(const fs::path& raw) const {
  if (!is_plain_absolute(raw)) return false;
  fs::path p = tidy(raw);
  std::lock_guard lock(mu_);
  for (const auto& d : deny_)
    if (matches(d, p)) return false;
  for (const auto& a : allow_)
    if (matches(a, p)) return true;
  return false;
}

bool PathScope::admits(const fs::path& p, const std::function<bool(const fs::path&)>& allowed) {
  if (!is_plain_absolute(p) || !allowed(p)) return false;
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  // A path that does not exist yet has no other place to be.
  if (ec) return true;
  return tidy(real) == tidy(p) || allowed(real);
}

bool PathScope::admits(const fs::path& p) const {
  return admits(p, [this](const fs::path& q) { return allows(q); });
}

}  // namespace vorlin::shell
