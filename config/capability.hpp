#pragma once
// Which calls the page of a window may make into the shell's command sets,
// and on which paths. Fixed when the program is built; the shell looks every
// page call up here. The program's own commands are not listed: they are
// always callable.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlin::config {

enum class OriginKind { Local, Remote };

// A scope value: null, boolean, number, text, list or map of text to value.
using ScopeEntry = nlohmann::json;

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct AllowedCommand {
  std::optional<std::uint64_t> scope_id;  // absent: no scope of its own
  std::vector<std::string> windows;       // glob patterns over the window label
  std::vector<std::string> webviews;      // glob patterns over the web view label
  OriginKind origin = OriginKind::Local;
};

struct CommandKey {
  std::string key;  // "plugin:SET|NAME"
  OriginKind origin = OriginKind::Local;
  auto operator<=>(const CommandKey&) const = default;  // NOLINT(modernize-use-nullptr): the defaulted comparison
};

// What a matched call carries to its command set: the scope values of every
// matching entry, followed by the set's global scope.
struct CommandScopes {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct ResolvedCapability {
  std::map<CommandKey, std::vector<AllowedCommand>> allowed_commands;
  std::map<CommandKey, std::vector<AllowedCommand>> denied_commands;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  bool app_commands_checked = false;

  // The scopes for a call of `key` ("plugin:SET|NAME") from the window
  // `window` (and web view `webview`), or nothing when no allowed entry
  // matches or a denied one does.
  std::optional<CommandScopes> resolve(std::string_view key, std::string_view window, std::string_view webview,
                                       OriginKind origin = OriginKind::Local) const;
};

// The capability of the window "main".
ResolvedCapability main_window_capability();

// "*" any run of characters, "?" one character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vorlin::config
