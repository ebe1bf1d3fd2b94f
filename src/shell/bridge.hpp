#pragma once
// The route of every call from the page: the invoke key, then either a
// command set ("plugin:SET|NAME", gated by the window's capability) or one
// of the program's own commands. Free of GTK, so it is tested directly.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/capability.hpp"

namespace vorlin::shell {

// One answer: ok with `json` the result as JSON text, or not ok with `json`
// the error as a JSON string.
struct Answer {
  bool ok = false;
  std::string json;
  static Answer value(const nlohmann::json& v) { return {true, v.dump()}; }
  static Answer failure(std::string_view text) { return {false, nlohmann::json(text).dump()}; }
};

// Called exactly once per call, from any thread.
using Respond = std::function<void(Answer)>;

struct Call {
  std::string cmd;
  std::string args_json;  // the argument object as JSON text
  std::string key;        // the invoke key the call carried
  // The page bridge's id of the call, which a late answer names; empty when
  // the message carried none of the bridge's form (kCallIdLength lowercase
  // hex digits).
  std::string id;
  std::string window = "main";
  std::string webview = "main";
  bool too_deep = false;  // the arguments nest deeper than kMaxArgumentDepth
};

// Arguments nested deeper than this are refused: no command takes more than a
// few levels, and each level costs stack where the value is walked.
inline constexpr int kMaxArgumentDepth = 64;
std::string too_deep_text();  // "arguments nested deeper than 64 levels"

inline constexpr std::size_t kCallIdLength = 32;

// Reads one message of the page's bridge ({"cmd", "args", "key", "call"}) without
// ever holding more than kMaxArgumentDepth levels of it: deeper parts are
// dropped as they are read and mark the call too deep. Anything that is not
// such an object gives a call with no command and no key.
Call parse_call_message(std::string_view text);

struct PluginCall {
  std::string command;  // NAME of "plugin:SET|NAME"
  nlohmann::json args;
  config::CommandScopes scopes;
  std::string window;
};

class CommandSet {
 public:
  virtual ~CommandSet() = default;
  virtual std::string_view name() const = 0;
  // The NAMEs it answers, for the command registry.
  virtual std::vector<std::string> commands() const = 0;
  // Answers the call (at once or later); unknown names answer
  // command_not_found_text of the full command.
  virtual void invoke(PluginCall call, Respond respond) = 0;
};

// The program's own commands: returns false, without answering, for a name
// that is not one of them.
using OwnCommandHandler = std::function<bool(const std::string& name, const std::string& args_json, Respond respond)>;

std::string invalid_key_text(std::string_view received);
// A message from a window that does not show the page's own document.
std::string not_from_page_text();                          // "bridge message refused: it did not come from the page"
std::string not_allowed_text(std::string_view cmd);        // "Command CMD not allowed by ACL"
std::string plugin_not_found_text(std::string_view set);   // "plugin SET not found"
std::string command_not_found_text(std::string_view cmd);  // "Command CMD not found"

// Granted by the capability but deliberately not built: whole sets (a menu, a
// tray, resources and the program launcher, none of which the page uses),
// answered "plugin SET not found", and single commands of sets that are built,
// answered "Command CMD not found".
extern const std::vector<std::string_view> kAbsentSets;
extern const std::vector<std::string_view> kAbsentCommands;
// Whether `cmd` ("plugin:SET|NAME") is one of those.
bool deliberately_absent(std::string_view cmd);

class Router {
 public:
  Router(std::string invoke_key, const config::ResolvedCapability& capability, OwnCommandHandler own);

  void add_set(std::shared_ptr<CommandSet> set);
  // The names of the program's own commands, for the registry.
  void set_own_commands(std::vector<std::string> names) { own_names_ = std::move(names); }

  // Every command the page can call: the own commands, then "plugin:SET|NAME"
  // of every set, in name order.
  std::vector<std::string> registry() const;
  // The capability's grants that name neither a registered command nor a
  // deliberately absent set or command; empty when the table and the code
  // agree.
  std::vector<std::string> unregistered_grants(const config::ResolvedCapability& capability) const;

  // The key first, before anything of the call is looked at.
  void invoke(Call call, Respond respond) const;

 private:
  std::string key_;
  const config::ResolvedCapability& capability_;
  OwnCommandHandler own_;
  std::vector<std::string> own_names_;
  std::map<std::string, std::shared_ptr<CommandSet>, std::less<>> sets_;
};

}  // namespace vorlin::shell
