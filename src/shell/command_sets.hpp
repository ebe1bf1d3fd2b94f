#pragma once
// The shell's own command sets that the page may call through its
// capability: app information, OS, path helpers, logging, directory listing,
// events and dialogs. The window getters live with the GTK window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/scope.hpp"

namespace vorlin::shell {

struct AppInfo {
  std::string name, version, identifier;
};

std::shared_ptr<CommandSet> make_app_set(AppInfo info);
std::shared_ptr<CommandSet> make_os_set();
std::shared_ptr<CommandSet> make_path_set(std::filesystem::path app_data);
std::shared_ptr<CommandSet> make_log_set();

// read_dir within `fs_scope` or the call's own scope entries ("$APPDATA"
// standing for `app_data`).
std::shared_ptr<CommandSet> make_fs_set(std::shared_ptr<PathScope> fs_scope, std::filesystem::path app_data);

// The event bus as the event set sees it: page listeners are identified by
// the page's handler id and live in the web view of `window`.
class EventBus {
 public:
  virtual ~EventBus() = default;
  virtual std::uint64_t page_listen(const std::string& window, const std::string& event, std::uint64_t handler) = 0;
  virtual void page_unlisten(const std::string& window, std::uint64_t event_id) = 0;
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) = 0;
};
std::shared_ptr<CommandSet> make_event_set(std::shared_ptr<EventBus> bus);

// What a dialog asks of the window system. `done` gets the chosen paths, or
// nothing when the user cancelled; it runs on the main loop.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::optional<std::string> default_path;
};
struct SaveOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
};
using Picked = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual void open(const OpenOptions& options, Picked done) = 0;
  virtual void save(const SaveOptions& options, Picked done) = 0;
};

// Picked files join both scopes; a picked folder joins the file-access scope
// with its direct entries (everything beneath when asked for recursively)
// and the local-file scope with everything beneath it.
std::shared_ptr<CommandSet> make_dialog_set(std::shared_ptr<FilePicker> picker, std::shared_ptr<PathScope> fs_scope,
                                            std::shared_ptr<PathScope> local_scope);

OpenOptions parse_open_options(const nlohmann::json& options);
SaveOptions parse_save_options(const nlohmann::json& options);

}  // namespace vorlin::shell
