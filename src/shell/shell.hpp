#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the builder that start-up fills
// with its command sets, setup hook and command handler, and the running
// application that implements the shell operations over the real window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "lib/common/result.hpp"
#include "lib/app/app_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/scope.hpp"

namespace vorlin::shell {

// The shell implements the operations the native libraries are built against.
using app::AppHandle;
using app::AppHandlePtr;
using app::Event;
using app::EventHandler;
using app::EventId;
using app::kWindowDestroyedEvent;
using app::sidecar_beside_executable;
using app::Window;

class App;

using SetupHook = std::function<Result<void>(App&)>;

// The program's own commands, with the handle they run against. Returns
// false, without answering, for a name that is not one of them.
using InvokeHandler = std::function<bool(const AppHandlePtr& app, const std::string& name, const std::string& args_json,
                                         Respond respond)>;

struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  std::vector<std::string> denylist;      // windows never saved or restored
  std::vector<std::string> skip_initial;  // windows whose saved state is not applied
};

// The running application, as the setup hook and the commands see it.
class App : public AppHandle {
 public:
  // The live file-access scope; nullptr when the file-access set was not
  // registered.
  virtual std::shared_ptr<PathScope> fs_scope() const = 0;
  // The live scope of the local-file route.
  virtual std::shared_ptr<PathScope> local_file_scope() const = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // The ready-made command sets, in the order they are registered.
  Builder& log_set();
  Builder& os_set();
  Builder& fs_set();
  Builder& dialog_set();
  Builder& window_state(WindowStateSettings settings);
  Builder& setup(SetupHook hook);
  // The program's own commands and their names, which join the registry of
  // every command the page can call.
  Builder& invoke_handler(InvokeHandler handler, std::vector<std::string> names);

  // Builds the application from the context, opens its windows, runs the
  // setup hook and the GTK main loop on the calling (main) thread until the
  // last window closes. Returns the exit code.
  int run(config::AppContext context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The window's own events delivered to the page.
inline constexpr const char* kDragEnterEvent = "vorlin://drag-enter";
inline constexpr const char* kDragOverEvent = "vorlin://drag-over";
inline constexpr const char* kDragDropEvent = "vorlin://drag-drop";
inline constexpr const char* kDragLeaveEvent = "vorlin://drag-leave";

// The page build's bridge script, which the shell injects into the page's top
// frame before its own scripts run, with the run's invoke key, origin and
// local-file base filled in; nothing when the build holds none.
inline constexpr std::string_view kBridgeScriptAsset = "/bridge/injected.js";
std::optional<std::string> bridge_user_script(const config::AssetStore& assets, const std::string& invoke_key,
                                              const std::string& origin, const std::string& local_file_base);

}  // namespace vorlin::shell
