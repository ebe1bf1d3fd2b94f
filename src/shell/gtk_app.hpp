#pragma once
// Inside the GTK shell: the running application over GTK and WebKit, its
// windows, and the pieces each of its files adds (dialogs, window commands,
// drag and drop, window geometry, the web view and its message bridge). Only
// the shell's own files include this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app/listeners.hpp"
#include "shell/command_sets.hpp"
#include "shell/host.hpp"
#include "shell/server/page_server.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

// G_CALLBACK for lambdas whose bodies hold commas.
#define CB(...) (reinterpret_cast<GCallback>(__VA_ARGS__))

namespace vorlin::shell {

namespace fs = std::filesystem;

// Runs `f` on the main loop: at once when called there, else queued.
void on_main(std::function<void()> f);

std::string js_string(std::string_view s);

class GtkShellApp;
struct BuildState;

// One native window with its web view.
class ShellWindow final : public Window {
 public:
  ShellWindow(std::string label, GtkShellApp* app) : label_(std::move(label)), app_(app) {}
  std::string label() const override { return label_; }
  EventId listen(std::string event, EventHandler handler) override;
  void unlisten(EventId id) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // Native listeners of `event` (copied, so they run without the lock).
  std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> listeners_of(std::string_view event) const {
    return listeners_.of(event);
  }

  std::string label_;
  GtkShellApp* app_;
  GtkWindow* gtk = nullptr;     // main loop only
  WebKitWebView* view = nullptr;  // main loop only
  WindowState state;              // main loop only: the last normal geometry and flags
  bool restore = true, persist = true;
  // Drag and drop from outside the view, main loop only.
  bool drag_inside = false, drop_pending = false;
  guint leave_timer = 0;
  std::vector<fs::path> drag_paths;

 private:
  app::ListenerRegistry listeners_;
};

class GtkShellApp final : public App, public EventBus, public std::enable_shared_from_this<GtkShellApp> {
 public:
  explicit GtkShellApp(config::AppContext ctx) : ctx_(std::move(ctx)) {}

  // AppHandle
  std::string identifier() const override { return ctx_.config.identifier; }
  Result<platform::Command> sidecar_command(std::string_view program) const override {
    return sidecar_beside_executable(program);
  }
  std::shared_ptr<Window> get_window(std::string_view label) const override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    return it->second;
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    emit_all(std::string(event), payload.dump());
  }

  // App
  std::shared_ptr<PathScope> fs_scope() const override { return fs_scope_; }
  std::shared_ptr<PathScope> local_file_scope() const override { return local_scope_; }

  // EventBus
  std::uint64_t page_listen(const std::string& window, const std::string& event,
                            std::uint64_t handler) override {
    std::lock_guard lock(mu_);
    EventId id = next_event_id();
    page_listeners_[id] = PageListener{window, event, handler};
    return id;
  }
  void page_unlisten(const std::string& window, std::uint64_t id) override {
    std::lock_guard lock(mu_);
    auto it = page_listeners_.find(id);
    if (it != page_listeners_.end() && it->second.window == window) page_listeners_.erase(it);
  }
  void emit_all(const std::string& event, const std::string& payload_json) override {
    std::vector<std::shared_ptr<ShellWindow>> windows;
    {
      std::lock_guard lock(mu_);
      for (auto& [_, w] : windows_) windows.push_back(w);
    }
    for (auto& w : windows) run_native(*w, event, payload_json);
    to_page(event, payload_json);
  }
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    if (auto w = std::static_pointer_cast<ShellWindow>(get_window(label))) run_native(*w, event, payload_json);
    to_page(event, payload_json);
  }

  EventId next_event_id() { return next_id_.fetch_add(1) + 1; }

  void run_native(ShellWindow& w, const std::string& event, const std::string& payload_json) {
    for (auto& [id, handler] : w.listeners_of(event)) (*handler)(Event{id, event, payload_json});
  }

  // Delivers to the page listeners of `event`, on the main loop.
  void to_page(const std::string& event, const std::string& payload_json) {
    auto self = shared_from_this();
    host_->run_on_main([self, event, payload_json] {
      std::map<std::string, std::string> scripts;  // window label -> script
      {
        std::lock_guard lock(self->mu_);
        for (const auto& [id, l] : self->page_listeners_) {
          if (l.event != event) continue;
          scripts[l.window] += "window.__VORLIN__&&window.__VORLIN__.__deliver(" + std::to_string(l.handler) +
                               ",{\"event\":" + js_string(event) + ",\"id\":" + std::to_string(id) +
                               ",\"payload\":" + payload_json + "});";
        }
      }
      for (auto& [label, script] : scripts) {
        auto w = std::static_pointer_cast<ShellWindow>(self->get_window(label));
        if (!w) continue;
        self->host_->evaluate_script(label, script);
      }
    });
  }

  config::AppContext ctx_;
  std::unique_ptr<Host> host_ = make_gtk_host(*this);
  std::shared_ptr<PathScope> fs_scope_;
  std::shared_ptr<PathScope> local_scope_ = std::make_shared<PathScope>();
  std::unique_ptr<Router> router_;
  std::unique_ptr<PageServer> server_;
  std::string invoke_key_;
  fs::path app_data_;
  std::optional<WindowStateSettings> state_settings_;
  WindowStates saved_states_;
  bool automation_ = false;
  // Set once a driver's automation session has started; the only state in
  // which the test settings count.
  std::atomic<bool> driven_{false};
  bool driven() const { return driven_; }
  std::shared_ptr<ShellWindow> automation_window_;
  std::shared_ptr<BuildState> start_;  // until the windows are opened

  struct PageListener {
    std::string window, event;
    std::uint64_t handler;
  };
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ShellWindow>> windows_;
  std::map<EventId, PageListener> page_listeners_;
  std::atomic<EventId> next_id_{0};
};


struct BuildState {
  std::shared_ptr<GtkShellApp> app;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  SetupHook setup;
  bool loaded = false;
};


// dialogs.cpp: the system's file dialogs.
std::shared_ptr<FilePicker> make_gtk_picker(GtkShellApp* app);

// window_commands.cpp: the window getters the page may call.
std::shared_ptr<CommandSet> make_window_set(GtkShellApp* app);

// drag_drop.cpp: file lists dropped from other programs reach the page.
void enable_drag_and_drop(const std::shared_ptr<GtkShellApp>& app, const std::shared_ptr<ShellWindow>& window);

// window_geometry.cpp: the monitors, and the window state kept current and
// saved.
std::vector<ScreenArea> monitor_areas();
void save_states(GtkShellApp& app);
void track_state(ShellWindow* w);

// web_view.cpp: the view, its first load with the secret, and no way off
// the page.
WebKitWebView* make_view(GtkShellApp& app, WebKitWebContext* context, WebKitUserContentManager* ucm);
void load_page(GtkShellApp& app, WebKitWebView* view);
void guard_navigation(WebKitWebView* view, const PageServer& server);

// message_bridge.cpp: the bridge script in the top frame and the page's
// messages to the command route.
WebKitUserContentManager* make_content_manager(GtkShellApp& app);

}  // namespace vorlin::shell
