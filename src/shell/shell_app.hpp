#pragma once
// The running application, free of any toolkit: its windows and their
// listeners (the registry the in-process app uses too), the page's
// listeners and every emit, the command route and its registry check, the
// bridge messages after the host has received them, and the window-state
// bookkeeping. It reaches the window system only through Host and hears
// from it through HostEvents.

#include <atomic>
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

namespace vorlin::shell {

namespace fs = std::filesystem;

class ShellApp;

// One window as the application keeps it; its native side is the host's.
class ShellWindow final : public Window {
 public:
  ShellWindow(std::string label, ShellApp* app) : label_(std::move(label)), app_(app) {}
  std::string label() const override { return label_; }
  EventId listen(std::string event, EventHandler handler) override;
  void unlisten(EventId id) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  friend class ShellApp;
  std::string label_;
  ShellApp* app_;
  app::ListenerRegistry listeners_;
  // Main thread only: the last normal geometry and the flags, and whether
  // the state is saved and restored at all.
  WindowState state_;
  bool persist_ = true;
};

// What the builder was given.
struct ShellParts {
  std::vector<std::string> sets;  // registered, in order
  std::optional<WindowStateSettings> window_state;
  SetupHook setup;
  InvokeHandler invoke;
  std::vector<std::string> own_commands;
};

class ShellApp final : public App, public EventBus, public HostEvents, public std::enable_shared_from_this<ShellApp> {
 public:
  ShellApp(config::AppContext ctx, ShellParts parts);
  ~ShellApp() override;

  // The window system; once, before start.
  void attach(std::unique_ptr<Host> host) { host_ = std::move(host); }
  // The scopes, the page server, the command route and the host's page
  // set-up; fails with the reason the program cannot run.
  Result<void> start();
  // The main loop, until the last window is gone.
  void run() { host_->run(); }

  // AppHandle
  std::string identifier() const override { return ctx_.config.identifier; }
  Result<platform::Command> sidecar_command(std::string_view program) const override {
    return sidecar_beside_executable(program);
  }
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    emit_all(std::string(event), payload.dump());
  }

  // App
  std::shared_ptr<PathScope> fs_scope() const override { return fs_scope_; }
  std::shared_ptr<PathScope> local_file_scope() const override { return local_scope_; }

  // EventBus
  std::uint64_t page_listen(const std::string& window, const std::string& event, std::uint64_t handler) override;
  void page_unlisten(const std::string& window, std::uint64_t id) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;

  // HostEvents
  void on_start() override;
  std::string on_message(const std::string& window, std::string_view text, bool from_page) override;
  void on_new_document(const std::string& window) override;
  void on_geometry(const std::string& window, int width, int height, int x, int y) override;
  void on_flags(const std::string& window, bool maximized, bool fullscreen) override;
  void on_file_drag(const std::string& window, FileDrag drag) override;
  void on_closed(const std::string& window) override;
  void on_quit_requested() override;

  // The labels of the open windows, in name order.
  std::vector<std::string> window_labels() const;
  EventId next_event_id() { return next_id_.fetch_add(1) + 1; }
  const Host& host() const { return *host_; }

 private:
  struct PageListener {
    std::string window, event;
    std::uint64_t handler;
  };

  std::shared_ptr<ShellWindow> find(const std::string& label) const;
  WindowOptions window_options(const config::WindowConfig& wc, ShellWindow& w);
  void run_native(ShellWindow& w, const std::string& event, const std::string& payload_json);
  // Delivers to the page listeners of `event`, on the main thread.
  void to_page(const std::string& event, const std::string& payload_json);
  // Delivers the late answer of the page's call `call` in `window`, on the
  // main thread; dropped when the window is gone.
  void answer_later(const std::string& window, const std::string& call, const std::string& answer_text);
  void save_states();
  // The steps of start(), in their order.
  void load_local_scope_and_states();
  Result<void> start_page_server();
  Result<void> build_router(const std::string& invoke_key);
  Result<HostSetup> host_setup(const std::string& invoke_key);

  config::AppContext ctx_;
  ShellParts parts_;
  std::unique_ptr<Host> host_;
  std::shared_ptr<PathScope> fs_scope_;
  std::shared_ptr<PathScope> local_scope_ = std::make_shared<PathScope>();
  std::unique_ptr<Router> router_;
  std::unique_ptr<PageServer> server_;
  fs::path app_data_;
  WindowStates saved_states_;
  bool started_ = false;  // main thread only: the windows are open

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ShellWindow>> windows_;
  std::map<EventId, PageListener> page_listeners_;
  std::atomic<EventId> next_id_{0};
};

// The window getters the page may call, over the host, and the list of open
// windows.
std::shared_ptr<CommandSet> make_window_set(ShellApp* app);

std::string js_string(std::string_view s);

}  // namespace vorlin::shell
