#pragma once
// The host over GTK 3 and WebKitGTK: native windows, their web views, the
// bridge's messages and the page's first load, the file dialogs, drags of
// files from other programs, the window getters and the monitors. Its parts
// live one job a file (gtk_host, web_view, message_bridge, dialogs,
// drag_drop, window_commands, window_geometry); only they include this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/host.hpp"

// G_CALLBACK for lambdas whose bodies hold commas.
#define CB(...) (reinterpret_cast<GCallback>(__VA_ARGS__))

namespace vorlin::shell {

// Runs `f` on the main loop: at once when called there, else queued.
void on_main(std::function<void()> f);

class GtkPicker;

class GtkHost final : public Host {
 public:
  explicit GtkHost(HostEvents& events);
  ~GtkHost() override;

  Result<void> prepare(const HostSetup& setup) override;
  void run() override;
  void quit() override;
  void run_on_main(std::function<void()> f) override { on_main(std::move(f)); }
  void create_window(const WindowOptions& options) override;
  void close_window(const std::string& label) override;
  void evaluate_script(const std::string& label, const std::string& script) override;
  std::vector<ScreenArea> monitor_areas() const override;
  std::shared_ptr<FilePicker> file_picker() override;
  std::vector<std::string> window_getters() const override;
  std::optional<nlohmann::json> window_property(const std::string& label, const std::string& getter) const override;

 private:
  friend class GtkPicker;

  // One native window with its web view; main loop only. Lives until its
  // GTK window is destroyed.
  struct NativeWindow {
    std::string label;
    GtkHost* host = nullptr;
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    // A drag of files from another program (drag_drop.cpp).
    bool drag_inside = false, drop_pending = false;
    guint leave_timer = 0;
    int drag_x = 0, drag_y = 0;
  };

  NativeWindow* find(const std::string& label) const;
  // Whether `uri` is a document of the page: on its origin, not a local file.
  bool is_page(std::string_view uri) const;
  bool driven() const { return driven_; }

  // web_view.cpp: the view, its first load with the secret, and no way off
  // the page.
  WebKitWebView* make_view(const std::string& label);
  void load_page(WebKitWebView* view);
  void guard_navigation(WebKitWebView* view);
  void recover_page(WebKitWebView* view);
  // message_bridge.cpp: the bridge script in the top frame and the page's
  // messages to the application.
  WebKitUserContentManager* make_content_manager(const std::string& label);
  // drag_drop.cpp: file lists dropped from other programs reach the page.
  void enable_drag_and_drop(NativeWindow& w);
  // window_geometry.cpp: the window's normal geometry and flags, kept
  // current for the application.
  void track_state(NativeWindow& w);

  HostEvents& events_;
  HostSetup setup_;
  WebKitWebContext* context_ = nullptr;
  // Started by WebKitWebDriver (with an inspector address): a driver may take
  // control of the view.
  bool automation_ = false;
  // Set once a driver's automation session has started; the only state in
  // which the dialogs' test settings count.
  std::atomic<bool> driven_{false};
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;  // main loop only
};

}  // namespace vorlin::shell
