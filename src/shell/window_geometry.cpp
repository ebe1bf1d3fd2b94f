#include "shell/gtk_app.hpp"

#include "platform/paths.hpp"


namespace vorlin::shell {

using nlohmann::json;

// Where windows may go: each monitor's work area.
std::vector<ScreenArea> monitor_areas() {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle m;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &m);
    areas.push_back({m.x, m.y, m.width, m.height});
  }
  return areas;
}

void save_states(GtkShellApp& app) {
  if (!app.state_settings_ || app.app_data_.empty()) return;
  WindowStates states = app.saved_states_;
  std::lock_guard lock(app.mu_);
  for (auto& [label, w] : app.windows_)
    if (w->persist) states[label] = w->state;
  platform::create_private_directories(app.app_data_);  // a failure shows in the save
  auto saved = save_window_states(app.app_data_ / app.state_settings_->file_name, states);
  if (!saved) std::fprintf(stderr, "failed to save the window state: %s\n", saved.error().c_str());
}

// Keeps the window's last normal geometry and its flags current.
void track_state(ShellWindow* w) {
  g_signal_connect(w->gtk, "configure-event", CB(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<ShellWindow*>(data);
                     GtkWindow* g = GTK_WINDOW(widget);
                     GdkWindow* gdk = gtk_widget_get_window(widget);
                     GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
                     if (!(st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                 GDK_WINDOW_STATE_ICONIFIED))) {
                       gtk_window_get_size(g, &w->state.width, &w->state.height);
                       gtk_window_get_position(g, &w->state.x, &w->state.y);
                     }
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->gtk, "window-state-event",
                   CB(+[](GtkWidget* widget, GdkEventWindowState* ev, gpointer data) -> gboolean {
                     auto* w = static_cast<ShellWindow*>(data);
                     w->state.maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     w->state.fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   w);
}

}  // namespace vorlin::shell
