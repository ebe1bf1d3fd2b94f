#pragma once
// The command surface: the one handler the shell calls for every command
// the page invokes by name.
//
// How the shell uses it (from the thread that delivers the page's call):
//
//   commands::Invocation inv{name, commands::parse_args_text(args_text), resolve};
//   if (!commands::command_invoke_handler(app, inv))
//     inv.resolve({false, commands::error_text_to_json_value(commands::command_not_found_text(inv.name))});
//
// or, doing both steps at once:
//
//   commands::invoke_command(app, name, args_text, resolve);
//
// `resolve` is called exactly once per handled call, from a thread of the
// task pool (or, for show_item_in_file_manager, before the handler
// returns, on the calling thread). It must be safe to call from any thread;
// the GTK shell hops to its main loop itself.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/args.hpp"
#include "lib/commands/json_records.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::commands {

// The answer of one call. ok: `json` is the result's JSON text (a record, a
// list, a two-element array or "null"). Not ok: `json` is a JSON value,
// always a JSON string holding the error text.
struct Answer {
  bool ok = false;
  std::string json;
};

using Resolver = std::function<void(Answer)>;

// One call as the shell hands it over.
struct Invocation {
  std::string name;
  // The arguments: normally the JSON object of camelCase keys.
  ParsedArgs args;
  Resolver resolve;
};

// Runs the named command when it is one of the twelve and returns true: by
// then the call has been started on the task pool, or, for
// show_item_in_file_manager, run and answered. For any other name (names
// are exact and case-sensitive) returns false and leaves `inv` untouched;
// the caller then fails the call with command_not_found_text(name).
// Never blocks.
bool command_invoke_handler(const app::AppHandlePtr& app, Invocation& inv);

// "Command NAME not found".
std::string command_not_found_text(std::string_view name);

// command_invoke_handler on JSON argument text, answering an unknown name
// with command_not_found_text at once.
void invoke_command(const app::AppHandlePtr& app, std::string name, std::string_view args_json, Resolver resolve);

// The twelve names, in the command table's order (for tools and tests).
std::vector<std::string_view> command_names();

// The argument keys the named command reads (none for an unknown name); the
// page's command types are generated from them.
std::span<const std::string_view> command_keys(std::string_view name);

}  // namespace vorlin::commands
