/*
 * Builds the command sets the page can call: app, os, path, log, fs, event and dialog. Most are
 * TableSets, which map a command name to a function that turns the call's arguments into an Answer
 * at once; dialog answers later, from the picker's callback. The argument helpers read a key only
 * when it has the expected JSON type and otherwise report it missing. The fs listing and the
 * dialog share PathScope objects, so picking a file or folder widens the scopes that later
 * listings are checked against.
 */
#include "shell/command_sets.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "lib/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A set whose commands are plain functions of their arguments.
class TableSet : public CommandSet {
 public:
  using Fn = std::function<Answer(const PluginCall&)>;
  TableSet(std::string name, std::map<std::string, Fn> fns) : name_(std::move(name)), fns_(std::move(fns)) {}
  std::string_view name() const override { return name_; }
  // Names come out in key order, since fns_ is a std::map.
  std::vector<std::string> commands() const override {
    std::vector<std::string> names;
    for (const auto& [n, _] : fns_) names.push_back(n);
    return names;
  }
  void invoke(PluginCall call, Respond respond) override {
    auto it = fns_.find(call.command);
    if (it == fns_.end()) {
      respond(Answer::failure(command_not_found_text("plugin:" + name_ + "|" + call.command)));
      return;
    }
    // The table function's answer is passed on synchronously, once per call.
    respond(it->second(call));
  }

 private:
  std::string name_;
  std::map<std::string, Fn> fns_;
};

// A present key of another type, such as the number 5, gives nothing here, and callers answer
// "missing required key".
std::optional<std::string> text_arg(const json& args, const char* key) {
  if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

Answer missing(const char* key) { return Answer::failure(std::string("missing required key ") + key); }

std::string str(const fs::path& p) { return platform::path_to_string(p); }

// Accepts non-negative integers only. -1 and 1.5 both give nothing.
std::optional<std::uint64_t> id_arg(const json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
  if (args[key].is_number_unsigned()) return args[key].get<std::uint64_t>();
  auto v = args[key].get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return std::uint64_t(v);
}

}  // namespace

std::shared_ptr<CommandSet> make_app_set(AppInfo info) {
  std::map<std::string, TableSet::Fn> fns;
  // Each lambda captures info by value, so the set holds its own AppInfo.
  fns["name"] = [info](const PluginCall&) { return Answer::value(info.name); };
  fns["version"] = [info](const PluginCall&) { return Answer::value(info.version); };
  fns["identifier"] = [info](const PluginCall&) { return Answer::value(info.identifier); };
  return std::make_shared<TableSet>("app", std::move(fns));
}

std::shared_ptr<CommandSet> make_os_set() {
  std::map<std::string, TableSet::Fn> fns;
  fns["platform"] = [](const PluginCall&) { return Answer::value("linux"); };
  return std::make_shared<TableSet>("os", std::move(fns));
}

std::shared_ptr<CommandSet> make_path_set(fs::path app_data) {
  std::map<std::string, TableSet::Fn> fns;
  fns["basename"] = [](const PluginCall& c) {
    auto p = text_arg(c.args, "path");
    if (!p) return missing("path");
    std::string name = str(platform::path_from_string(*p).filename());
    // The suffix is removed only when the name ends with it. "photo.jpg" with ext ".jpg" gives
    // "photo", while ext "png" leaves it as is.
    if (auto ext = text_arg(c.args, "ext"); ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return Answer::value(name);
  };
  fns["dirname"] = [](const PluginCall& c) {
    auto p = text_arg(c.args, "path");
    if (!p) return missing("path");
    // A bare name such as "a.jpg" has no parent, so the answer is "".
    return Answer::value(str(platform::path_from_string(*p).parent_path()));
  };
  fns["extname"] = [](const PluginCall& c) {
    auto p = text_arg(c.args, "path");
    if (!p) return missing("path");
    std::string ext = str(platform::path_from_string(*p).extension());
    // "archive.tar.gz" gives "gz". A name like ".bashrc" has no extension under std::filesystem,
    // so the answer is "".
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return Answer::value(ext);
  };
  fns["is_absolute"] = [](const PluginCall& c) {
    auto p = text_arg(c.args, "path");
    if (!p) return missing("path");
    return Answer::value(platform::path_from_string(*p).is_absolute());
  };
  fns["join"] = [](const PluginCall& c) {
    if (!c.args.contains("paths") || !c.args["paths"].is_array()) return missing("paths");
    fs::path out;
    for (const auto& part : c.args["paths"])
      if (part.is_string()) out /= platform::path_from_string(part.get<std::string>());
    return Answer::value(str(out));
  };
  fns["normalize"] = [](const PluginCall& c) {
    auto p = text_arg(c.args, "path");
    if (!p) return missing("path");
    return Answer::value(str(platform::path_from_string(*p).lexically_normal()));
  };
  fns["resolve"] = [](const PluginCall& c) {
    if (!c.args.contains("paths") || !c.args["paths"].is_array()) return missing("paths");
    std::error_code ec;
    // If the working folder cannot be read, out starts empty and the answer is just the normalized
    // join.
    fs::path out = fs::current_path(ec);
    for (const auto& part : c.args["paths"])
      if (part.is_string()) out /= platform::path_from_string(part.get<std::string>());
    // Normalizing is purely textual, so links are not followed. ["/x", "y/../z"] gives "/x/z".
    return Answer::value(str(out.lexically_normal()));
  };
  fns["resolve_directory"] = [app_data](const PluginCall& c) {
    // The named folders the page could ask for by name.
    auto dir = text_arg(c.args, "directory");
    if (!dir) return missing("directory");
    fs::path base;
    // Three names share the application data folder handed to the set.
    if (*dir == "appData" || *dir == "appLocalData" || *dir == "appConfig") {
      base = app_data;
    } else if (*dir == "home") {
      const char* home = std::getenv("HOME");
      // Only an unset HOME fails here; an empty or relative value is taken as it is.
      if (!home) return Answer::failure("unknown path");
      base = home;
    } else if (*dir == "temp") {
      std::error_code ec;
      base = fs::temp_directory_path(ec);
      if (ec) return Answer::failure("unknown path");
    } else if (*dir == "resource" || *dir == "executable") {
      auto exe = platform::executable_dir();
      if (!exe) return Answer::failure(exe.error());
      base = *exe;
    } else {
      return Answer::failure("unknown path");
    }
    // A missing or empty "path" answers the base folder alone.
    if (auto p = text_arg(c.args, "path"); p && !p->empty()) base /= platform::path_from_string(*p);
    return Answer::value(str(base));
  };
  return std::make_shared<TableSet>("path", std::move(fns));
}

std::shared_ptr<CommandSet> make_log_set() {
  std::map<std::string, TableSet::Fn> fns;
  fns["log"] = [](const PluginCall& c) {
    // The logging set runs with no outputs: the record goes to the facade,
    // which discards it unless a test captures it.
    std::string message = text_arg(c.args, "message").value_or("");
    // Levels 1, 2, 4 and 5 map to trace, debug, warn and error. 3, any other number or no level
    // logs at info.
    int level = c.args.contains("level") && c.args["level"].is_number() ? c.args["level"].get<int>() : 3;
    auto& logger = log::target("webview");
    switch (level) {
      case 1:
        logger.trace("{}", message);
        break;
      case 2:
        logger.debug("{}", message);
        break;
      case 4:
        logger.warn("{}", message);
        break;
      case 5:
        logger.error("{}", message);
        break;
      default:
        logger.info("{}", message);
        break;
    }
    // Logging always answers null.
    return Answer::value(nullptr);
  };
  return std::make_shared<TableSet>("log", std::move(fns));
}

std::shared_ptr<CommandSet> make_fs_set(std::shared_ptr<PathScope> fs_scope, fs::path app_data) {
  std::map<std::string, TableSet::Fn> fns;
  fns["read_dir"] = [fs_scope, app_data](const PluginCall& c) {
    auto text = text_arg(c.args, "path");
    if (!text) return missing("path");
    fs::path dir = platform::path_from_string(*text);
    // Allowed by the live scope or by the call's own scope entries, and
    // denied by none of them, under the rule the local-file route follows.
    auto allowed = [&](const fs::path& q) {
      auto entry_matches = [&](const json& entry) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return false;
        PathScope::Pattern p;
        if (!PathScope::parse(entry["path"].get<std::string>(), app_data, p)) return false;
        // Entry patterns match only plain absolute paths, compared after lexical normalization, so
        // "/home/u/../x" is checked as "/home/x". An entry that is not an object, has no string
        // path or fails to parse never matches.
        return PathScope::is_plain_absolute(q) && PathScope::matches(p, q.lexically_normal());
      };
      // A matching deny entry from the call wins. Otherwise, either the live scope or any single
      // allow entry is enough.
      return !std::any_of(c.scopes.deny.begin(), c.scopes.deny.end(), entry_matches) &&
             (fs_scope->allows(q) || std::any_of(c.scopes.allow.begin(), c.scopes.allow.end(), entry_matches));
    };
    // The refusal echoes the page's own path text.
    if (!PathScope::admits(dir, allowed)) return Answer::failure("forbidden path: " + *text);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Answer::failure(platform::os_error_text(ec.value()));
    json entries = json::array();
    std::vector<json> rows;
    // An increment error is caught by the check at the top of the next pass or, when the iterator
    // has reached the end, by the check after the loop.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return Answer::failure(platform::os_error_text(ec.value()));
      std::error_code e1, e2;
      // status follows links and symlink_status does not. A link to a folder therefore reports
      // both isDirectory and isSymlink, and a broken link reports only isSymlink.
      auto st = it->status(e1);
      auto lst = it->symlink_status(e2);
      rows.push_back(json{{"name", str(it->path().filename())},
                          {"isDirectory", !e1 && fs::is_directory(st)},
                          {"isFile", !e1 && fs::is_regular_file(st)},
                          {"isSymlink", !e2 && fs::is_symlink(lst)}});
    }
    if (ec) return Answer::failure(platform::os_error_text(ec.value()));
    // Directory order is unspecified, so rows are sorted by byte order of the sanitized names,
    // placing "B" before "a".
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    for (auto& r : rows) entries.push_back(std::move(r));
    return Answer::value(entries);
  };
  return std::make_shared<TableSet>("fs", std::move(fns));
}

std::shared_ptr<CommandSet> make_event_set(std::shared_ptr<EventBus> bus) {
  std::map<std::string, TableSet::Fn> fns;
  // The payload is passed on as JSON text, and an absent payload becomes "null".
  auto payload_of = [](const json& args) {
    return args.contains("payload") ? args["payload"].dump() : std::string("null");
  };
  fns["listen"] = [bus](const PluginCall& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return missing("event");
    auto handler = id_arg(c.args, "handler");
    if (!handler) return missing("handler");
    return Answer::value(bus->page_listen(c.window, *event, *handler));
  };
  fns["unlisten"] = [bus](const PluginCall& c) {
    auto id = id_arg(c.args, "eventId");
    // Event ids go through id_arg, so a negative or fractional id answers as missing.
    if (!id) return missing("eventId");
    bus->page_unlisten(c.window, *id);
    return Answer::value(nullptr);
  };
  fns["emit"] = [bus, payload_of](const PluginCall& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return missing("event");
    bus->emit_all(*event, payload_of(c.args));
    return Answer::value(nullptr);
  };
  fns["emit_to"] = [bus, payload_of](const PluginCall& c) {
    auto event = text_arg(c.args, "event");
    if (!event) return missing("event");
    auto label = text_arg(c.args, "label");
    if (!label) return missing("label");
    // emit_to targets the window named by label, while emit_all above has no target.
    bus->emit_to(*label, *event, payload_of(c.args));
    return Answer::value(nullptr);
  };
  return std::make_shared<TableSet>("event", std::move(fns));
}

namespace {

// A missing or non-array "filters" gives none. Non-object filters are skipped, a filter without a
// string name keeps the default name, and non-string extensions are dropped.
std::vector<DialogFilter> parse_filters(const json& options) {
  std::vector<DialogFilter> out;
  if (!options.contains("filters") || !options["filters"].is_array()) return out;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    DialogFilter df;
    if (f.contains("name") && f["name"].is_string()) df.name = f["name"].get<std::string>();
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) df.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(df));
  }
  return out;
}

// Only a JSON true counts. The string "true" or the number 1 reads as false.
bool flag(const json& o, const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); }

class DialogSet : public CommandSet {
 public:
  DialogSet(std::shared_ptr<FilePicker> picker, std::shared_ptr<PathScope> fs_scope,
            std::shared_ptr<PathScope> local_scope)
      : picker_(std::move(picker)), fs_(std::move(fs_scope)), local_(std::move(local_scope)) {}
  std::string_view name() const override { return "dialog"; }
  std::vector<std::string> commands() const override { return {"open", "save"}; }

  void invoke(PluginCall call, Respond respond) override {
    // Missing or non-object options fall back to an empty object, so every option takes its
    // default.
    json options =
        call.args.contains("options") && call.args["options"].is_object() ? call.args["options"] : json::object();
    if (call.command == "open") {
      OpenOptions o = parse_open_options(options);
      // The callback holds its own shared pointers to both scopes and its own respond, so they
      // stay alive until the picker answers.
      picker_->open(o, [fscope = fs_, lscope = local_, o, respond](std::optional<std::vector<fs::path>> picked) {
        // A cancelled or empty pick answers null and widens no scope.
        if (!picked || picked->empty()) return respond(Answer::value(nullptr));
        json paths = json::array();
        for (const auto& p : *picked) {
          if (o.directory) {
            // Both scopes open the same part of the folder: what the page
            // may list, it may show, and no more.
            fscope->allow_directory(p, o.recursive);
            lscope->allow_directory(p, o.recursive);
          } else {
            fscope->allow_file(p);
            lscope->allow_file(p);
          }
          paths.push_back(platform::path_to_string(p));
        }
        // Every picked path is allowed in both scopes. Without "multiple", only the first one is
        // answered, as a single string.
        respond(Answer::value(o.multiple ? paths : paths[0]));
      });
    } else if (call.command == "save") {
      picker_->save(parse_save_options(options),
                    [fscope = fs_, lscope = local_, respond](std::optional<std::vector<fs::path>> picked) {
                      if (!picked || picked->empty()) return respond(Answer::value(nullptr));
                      // Only the first saved path is allowed and answered.
                      fscope->allow_file(picked->front());
                      lscope->allow_file(picked->front());
                      respond(Answer::value(platform::path_to_string(picked->front())));
                    });
    } else {
      // An unknown command answers at once, without reaching the picker.
      respond(Answer::failure(command_not_found_text("plugin:dialog|" + call.command)));
    }
  }

 private:
  std::shared_ptr<FilePicker> picker_;
  std::shared_ptr<PathScope> fs_, local_;
};

}  // namespace

// Each field keeps its default when its key is absent or of the wrong type.
OpenOptions parse_open_options(const json& options) {
  OpenOptions o;
  if (options.contains("title") && options["title"].is_string()) o.title = options["title"].get<std::string>();
  o.filters = parse_filters(options);
  o.multiple = flag(options, "multiple");
  o.directory = flag(options, "directory");
  o.recursive = flag(options, "recursive");
  if (options.contains("defaultPath") && options["defaultPath"].is_string())
    o.default_path = options["defaultPath"].get<std::string>();
  return o;
}

// Save reads no multiple, directory or recursive flags.
SaveOptions parse_save_options(const json& options) {
  SaveOptions o;
  if (options.contains("title") && options["title"].is_string()) o.title = options["title"].get<std::string>();
  o.filters = parse_filters(options);
  if (options.contains("defaultPath") && options["defaultPath"].is_string())
    o.default_path = options["defaultPath"].get<std::string>();
  return o;
}

std::shared_ptr<CommandSet> make_dialog_set(std::shared_ptr<FilePicker> picker, std::shared_ptr<PathScope> fs_scope,
                                            std::shared_ptr<PathScope> local_scope) {
  return std::make_shared<DialogSet>(std::move(picker), std::move(fs_scope), std::move(local_scope));
}

}  // namespace vorlin::shell
