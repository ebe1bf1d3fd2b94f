/*
 * Builds the fixed capability of the window "main" and resolves each page call against it.
 * main_window_capability turns each name of the unscoped table into one allowed entry with no
 * scope, and each row of the scoped table into an entry naming a numbered scope, then fills those
 * numbered scopes and the global "fs" scope. resolve first checks denied entries, then collects
 * the scope values of every allowed entry that matches the window or web view label, and finally
 * appends the global scope of the command's set.
 */
#include "config/capability.hpp"

#include <initializer_list>

namespace vorlin::config {

namespace {

// The key of each command is built from these as "plugin:SET|NAME".
struct Grant {
  const char* set;
  std::initializer_list<const char*> commands;
};

// Unscoped commands, by set. A name listed twice gets two entries, as two
// permissions grant it.
const Grant kUnscoped[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"dialog", {"ask", "confirm", "message", "open", "open", "save", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"read_file"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"os", {"platform"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open", "open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
};

struct ScopedGrant {
  const char* key;
  std::uint64_t scope;
};

const ScopedGrant kScoped[] = {
    {"plugin:shell|execute", 1},
    {"plugin:fs|mkdir", 2},
    {"plugin:fs|scope-app-index", 2},
    {"plugin:fs|exists", 3},
    {"plugin:fs|read_dir", 3},
    {"plugin:fs|read_file", 3},
    {"plugin:fs|read_text_file", 3},
    {"plugin:fs|read_text_file_lines", 3},
    {"plugin:fs|read_text_file_lines_next", 3},
    {"plugin:fs|scope-app-recursive", 3},
};

// Carries the single window pattern "main" and no web view patterns, so under glob_match it
// matches only the window labelled "main".
AllowedCommand main_entry(std::optional<std::uint64_t> scope) {
  AllowedCommand entry;
  entry.scope_id = scope;
  entry.windows = {"main"};
  entry.origin = OriginKind::Local;
  return entry;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns)
    if (glob_match(p, text)) return true;
  return false;
}

// The origin must be equal; after that, one matching window pattern or one matching web view
// pattern is enough.
bool entry_matches(const AllowedCommand& e, std::string_view window, std::string_view webview, OriginKind origin) {
  if (e.origin != origin) return false;
  return any_glob(e.windows, window) || any_glob(e.webviews, webview);
}

}  // namespace

// Example: pattern "a*c" against "abbc". The "a" matches; the star records p=1 and mark=1; "c"
// fails against "b" twice, and each failure moves mark one step further; then "c" matches "c". The
// pattern is then used up, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Backtrack: the last star takes one more character of the text, and matching resumes just
      // after it.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<CommandScopes> ResolvedCapability::resolve(std::string_view key, std::string_view window,
                                                         std::string_view webview, OriginKind origin) const {
  CommandKey k{std::string(key), origin};
  // A matching denied entry refuses the call, whatever the allowed entries say.
  if (auto denied = denied_commands.find(k); denied != denied_commands.end())
    for (const auto& e : denied->second)
      if (entry_matches(e, window, webview, origin)) return std::nullopt;
  auto allowed = allowed_commands.find(k);
  if (allowed == allowed_commands.end()) return std::nullopt;
  CommandScopes scopes;
  bool matched = false;
  for (const auto& e : allowed->second) {
    if (!entry_matches(e, window, webview, origin)) continue;
    matched = true;
    // An entry without a scope still grants the call; it only adds no values.
    if (!e.scope_id) continue;
    // A scope number with no entry in command_scopes adds nothing.
    if (auto s = command_scopes.find(*e.scope_id); s != command_scopes.end()) {
      scopes.allow.insert(scopes.allow.end(), s->second.allow.begin(), s->second.allow.end());
      scopes.deny.insert(scopes.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  // Tracked apart from the lists, since a granted call may carry no scope values at all.
  if (!matched) return std::nullopt;
  // "plugin:SET|NAME": the set's global scope applies to every one of its commands.
  auto bar = key.find('|');
  if (key.starts_with("plugin:") && bar != std::string_view::npos) {
    // "plugin:" is 7 characters, so "plugin:fs|read_file" gives the set "fs".
    auto set = key.substr(7, bar - 7);
    if (auto g = global_scopes.find(set); g != global_scopes.end()) {
      scopes.allow.insert(scopes.allow.end(), g->second.allow.begin(), g->second.allow.end());
      scopes.deny.insert(scopes.deny.end(), g->second.deny.begin(), g->second.deny.end());
    }
  }
  return scopes;
}

ResolvedCapability main_window_capability() {
  ResolvedCapability cap;
  for (const auto& grant : kUnscoped)
    for (const char* name : grant.commands) {
      std::string key = std::string("plugin:") + grant.set + "|" + name;
      // operator[] creates the list for a key the first time it is seen.
      cap.allowed_commands[{key, OriginKind::Local}].push_back(main_entry(std::nullopt));
    }
  for (const auto& grant : kScoped)
    cap.allowed_commands[{grant.key, OriginKind::Local}].push_back(main_entry(grant.scope));

  using nlohmann::json;
  cap.command_scopes[1].allow.push_back(
      json{{"args", false}, {"cmd", ""}, {"name", "./bin/ffmpeg"}, {"sidecar", true}});
  cap.command_scopes[2].allow.push_back(json{{"path", "$APPDATA/**"}});
  cap.command_scopes[3].allow.push_back(json{{"path", "$APPDATA/**"}});
  auto& fs = cap.global_scopes["fs"];
  // These are appended after the command's own values for every "plugin:fs|..." call that
  // resolves.
  fs.allow = {json{{"path", "$APPDATA/**"}}, json{{"path", "$APPDATA/**"}}, json{{"path", "$APPDATA/*"}}};
  cap.app_commands_checked = false;
  return cap;
}

}  // namespace vorlin::config
