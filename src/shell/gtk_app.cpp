/*
 * Runs work on the GTK main loop, quotes strings for scripts, routes ShellWindow's native
 * listeners and emits through the app, and provides the host that runs scripts in a window's web
 * view.
 */
#include "shell/gtk_app.hpp"

#include <gtk/gtk.h>

namespace vorlin::shell {

using nlohmann::json;

void on_main(std::function<void()> f) {
  // The destroy notify frees the boxed function once the idle source is done with it.
  auto* box = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Dumping a JSON string gives a quoted, escaped JavaScript literal: a"b becomes "a\"b".
std::string js_string(std::string_view s) { return json(s).dump(); }

EventId ShellWindow::listen(std::string event, EventHandler handler) {
  // Drawn from the app-wide counter that also numbers page listeners, so the two kinds never share
  // an id.
  EventId id = app_->next_event_id();
  listeners_.add(id, std::move(event), std::move(handler));
  return id;
}

void ShellWindow::unlisten(EventId id) { listeners_.remove(id); }

// Goes to every window and page listener, not only this window's.
void ShellWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) { app_->emit(event, payload); }

namespace {

// The host over GTK and WebKit: scripts go to the window's view, work to the
// main loop.
class GtkHost final : public Host {
 public:
  explicit GtkHost(GtkShellApp& app) : app_(app) {}
  void run_on_main(std::function<void()> f) override { on_main(std::move(f)); }
  void evaluate_script(const std::string& label, const std::string& script) override {
    auto w = std::static_pointer_cast<ShellWindow>(app_.get_window(label));
    // An unknown label or a window without a view drops the script.
    if (!w || !w->view) return;
    // No completion callback: the script's result and errors are not collected.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  GtkShellApp& app_;
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(GtkShellApp& app) { return std::make_unique<GtkHost>(app); }

}  // namespace vorlin::shell
