/*
 * Links GDK's view of screens and windows to the saved-state code. monitor_areas gives
 * fit_to_monitors the current work areas. track_state subscribes to a window's events so that the
 * application hears of its normal geometry and its maximized and fullscreen flags as they change.
 */
#include "shell/gtk_host.hpp"

namespace vorlin::shell {

// Where windows may go: each monitor's work area.
std::vector<ScreenArea> GtkHost::monitor_areas() const {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  // With no default display the list is empty, and fit_to_monitors then applies only the minimum
  // size.
  if (!display) return areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle m;
    // Each monitor is taken in index order, and its work area is used as GDK reports it.
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &m);
    areas.push_back({m.x, m.y, m.width, m.height});
  }
  return areas;
}

// Tells the application the window's last normal geometry and its flags.
void GtkHost::track_state(NativeWindow& window) {
  // &window is the signal data for both handlers, so the NativeWindow must keep its address while
  // the widget can emit these events.
  g_signal_connect(
      window.gtk, "configure-event", CB(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
        auto* w = static_cast<NativeWindow*>(data);
        GtkWindow* g = GTK_WINDOW(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        // Geometry is reported only while the window is in none of the maximized, fullscreen or
        // iconified states, so the last normal size and place survive those states.
        if (!(st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED))) {
          int width = 0, height = 0, x = 0, y = 0;
          // Unlike rect_of, this size is not multiplied by the scale factor.
          gtk_window_get_size(g, &width, &height);
          gtk_window_get_position(g, &x, &y);
          w->host->events_.on_geometry(w->label, width, height, x, y);
        }
        // FALSE lets the event go on to any other handlers.
        return FALSE;
      }),
      &window);
  g_signal_connect(window.gtk, "window-state-event",
                   CB(+[](GtkWidget* widget, GdkEventWindowState* ev, gpointer data) -> gboolean {
                     auto* w = static_cast<NativeWindow*>(data);
                     // Only the maximized and fullscreen bits of the new state are passed on;
                     // iconified is not.
                     w->host->events_.on_flags(w->label, (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                                               (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                     return FALSE;
                   }),
                   &window);
}

}  // namespace vorlin::shell
