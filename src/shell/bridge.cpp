/*
 * Parses the page's bridge messages and routes each call. parse_call_message turns raw text into a
 * Call, dropping over-deep argument trees while parsing. Router::invoke checks the invoke key and
 * the depth flag. For "plugin:" names it then checks the capability grant and finds the registered
 * set; every other name goes to the program's own handler. registry and unregistered_grants
 * compare the registered commands with the capability's grants, leaving out the deliberately
 * absent ones.
 */
#include "shell/bridge.hpp"

#include <algorithm>

namespace vorlin::shell {

namespace {

// Compares in time that depends only on the length, so the key cannot be
// guessed byte by byte from answer times.
bool same_key(std::string_view a, std::string_view b) {
  // Only the length can show in the timing. Equal lengths always walk every byte.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The OR of all XORs stays zero only when every byte pair is equal, and there is no early exit.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string invalid_key_text(std::string_view received) {
  // The expected key is never echoed: a caller that lacks it must not learn it.
  return "invalid invoke key: received " + std::string(received) + "\n";
}

std::string not_from_page_text() { return "bridge message refused: it did not come from the page"; }

std::string too_deep_text() { return "arguments nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels"; }

Call parse_call_message(std::string_view text) {
  using nlohmann::json;
  Call call;
  bool too_deep = false;
  // The parser walks without recursion; a part deeper than the limit is
  // dropped as soon as it opens, so nothing deep is ever kept or walked.
  // The message object itself is one level above its arguments.
  json msg = json::parse(
      text,
      [&](int depth, json::parse_event_t event, json&) {
        // Returning false discards the value that is opening, so nothing below it is built and the
        // flag records why.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth > kMaxArgumentDepth) {
          too_deep = true;
          return false;
        }
        return true;
      },
      false);
  // A non-object leaves cmd, key and id empty and args_json empty too.
  if (!msg.is_object()) return call;
  if (auto it = msg.find("cmd"); it != msg.end() && it->is_string()) call.cmd = it->get<std::string>();
  if (auto it = msg.find("key"); it != msg.end() && it->is_string()) call.key = it->get<std::string>();
  if (auto it = msg.find("call"); it != msg.end() && it->is_string()) {
    const auto& id = it->get_ref<const std::string&>();
    // An id counts only as exactly 32 lowercase hex digits. Uppercase digits or 31 characters
    // leave id empty.
    if (id.size() == kCallIdLength &&
        std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      call.id = id;
  }
  call.too_deep = too_deep;
  auto args = msg.find("args");
  // A missing "args" becomes "{}", as does a tree with dropped parts, so a half-built tree is
  // never passed on. The too_deep flag makes invoke refuse such calls anyway.
  call.args_json = args == msg.end() || too_deep ? "{}" : args->dump();
  return call;
}

std::string not_allowed_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

std::string plugin_not_found_text(std::string_view set) { return "plugin " + std::string(set) + " not found"; }

std::string command_not_found_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

Router::Router(std::string invoke_key, const config::ResolvedCapability& capability, OwnCommandHandler own)
    : key_(std::move(invoke_key)), capability_(capability), own_(std::move(own)) {}

void Router::add_set(std::shared_ptr<CommandSet> set) {
  std::string name(set->name());
  // A second set with the same name replaces the first.
  sets_[name] = std::move(set);
}

const std::vector<std::string_view> kAbsentSets = {"menu", "resources", "shell", "tray"};
// The page calls none of these; each answers "Command CMD not found". The two
// "scope-app-*" grants are permission names that carry a scope, not commands.
const std::vector<std::string_view> kAbsentCommands = {
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|monitor_from_point",
    "plugin:window|primary_monitor",
    "plugin:window|theme",
};

bool deliberately_absent(std::string_view cmd) {
  if (std::find(kAbsentCommands.begin(), kAbsentCommands.end(), cmd) != kAbsentCommands.end()) return true;
  constexpr std::string_view kPlugin = "plugin:";
  if (!cmd.starts_with(kPlugin)) return false;
  // "plugin:menu|new" gives "menu". Without a "|", find returns npos and the whole rest ("menu")
  // is the set.
  std::string_view set = cmd.substr(kPlugin.size());
  set = set.substr(0, set.find('|'));
  return std::find(kAbsentSets.begin(), kAbsentSets.end(), set) != kAbsentSets.end();
}

std::vector<std::string> Router::registry() const {
  // Own names come first, then each set in the map's key order, with each set's commands in the
  // order that set lists them.
  std::vector<std::string> all = own_names_;
  for (const auto& [name, set] : sets_)
    for (const auto& command : set->commands()) all.push_back("plugin:" + name + "|" + command);
  return all;
}

std::vector<std::string> Router::unregistered_grants(const config::ResolvedCapability& capability) const {
  const auto all = registry();
  std::vector<std::string> unknown;
  for (const auto& [key, entries] : capability.allowed_commands) {
    const std::string& cmd = key.key;
    // Only a repeat of the immediately preceding unknown name is skipped, so a name repeated in
    // adjacent grants appears once.
    if (std::find(all.begin(), all.end(), cmd) != all.end() || deliberately_absent(cmd)) continue;
    if (unknown.empty() || unknown.back() != cmd) unknown.push_back(cmd);
  }
  return unknown;
}

void Router::invoke(Call call, Respond respond) const {
  // The key is checked before anything else, so a caller without it learns nothing about depth,
  // grants or which sets exist.
  if (!same_key(call.key, key_)) {
    respond(Answer::failure(invalid_key_text(call.key)));
    return;
  }
  if (call.too_deep) {
    respond(Answer::failure(too_deep_text()));
    return;
  }
  constexpr std::string_view kPlugin = "plugin:";
  if (call.cmd.starts_with(kPlugin)) {
    auto bar = call.cmd.find('|');
    // For "plugin:fs|read_dir", bar is 9, so set is substr(7, 2) = "fs" and name is "read_dir".
    // Without a bar, name stays empty and the set answers that it has no such command.
    std::string set =
        call.cmd.substr(kPlugin.size(), bar == std::string::npos ? std::string::npos : bar - kPlugin.size());
    std::string name = bar == std::string::npos ? std::string() : call.cmd.substr(bar + 1);
    // The grant is checked before the set is looked up, so an ungranted call answers "not allowed"
    // whether or not the set exists.
    auto scopes = capability_.resolve(call.cmd, call.window, call.webview);
    if (!scopes) {
      respond(Answer::failure(not_allowed_text(call.cmd)));
      return;
    }
    auto it = sets_.find(set);
    if (it == sets_.end()) {
      respond(Answer::failure(plugin_not_found_text(set)));
      return;
    }
    PluginCall pc;
    pc.command = name;
    // args_json is parsed again here. A parse failure or a null falls back to an empty object, so
    // set functions can always call contains.
    pc.args = nlohmann::json::parse(call.args_json, nullptr, false);
    if (pc.args.is_discarded() || pc.args.is_null()) pc.args = nlohmann::json::object();
    pc.scopes = std::move(*scopes);
    pc.window = call.window;
    it->second->invoke(std::move(pc), std::move(respond));
    return;
  }
  // This path has no capability check. A false from the handler means the name is not one of its
  // own, which gives "not found".
  if (own_ && own_(call.cmd, call.args_json, respond)) return;
  respond(Answer::failure(command_not_found_text(call.cmd)));
}

}  // namespace vorlin::shell
