/*
 * Answers the window queries of the command layer by name. kGetters maps each query name to a
 * function of a Seen, which is a snapshot of one window: its GTK widget, its GDK window, its state
 * flags and its scale factor. window_property finds the getter and the window by label, builds the
 * Seen and calls the getter. window_getters lists the names for the registry. The size and
 * position getters share rect_of, which picks either the frame rectangle or the content rectangle.
 */
#include "shell/gtk_host.hpp"

namespace vorlin::shell {

using nlohmann::json;

namespace {

// What a getter reads of one window.
struct Seen {
  GtkWindow* g;
  // Null while the widget has no GDK window; every reader of this field checks for that first.
  GdkWindow* gdk;
  // Zero when gdk is null, so is_minimized, is_fullscreen and is_always_on_top then all answer
  // false.
  GdkWindowState st;
  int scale;
};

// The frame's rectangle (outer), or the content's: its size in device
// pixels, at the window's origin.
GdkRectangle rect_of(const Seen& w, bool outer) {
  GdkRectangle r{0, 0, 0, 0};
  // The frame branch needs a GDK window; without one, outer falls back to the content rectangle
  // below.
  if (outer && w.gdk) {
    gdk_window_get_frame_extents(w.gdk, &r);
    return r;
  }
  // The content size is multiplied by the scale; for example, 400x300 at scale 2 becomes 800x600.
  // The frame branch above returns its extents unchanged.
  gtk_window_get_size(w.g, &r.width, &r.height);
  r.width *= w.scale, r.height *= w.scale;
  // Without a GDK window the origin stays at 0,0.
  if (w.gdk) gdk_window_get_origin(w.gdk, &r.x, &r.y);
  return r;
}

json size_of(const Seen& w, bool outer) {
  GdkRectangle r = rect_of(w, outer);
  return json{{"width", r.width}, {"height", r.height}};
}

json position_of(const Seen& w, bool outer) {
  GdkRectangle r = rect_of(w, outer);
  return json{{"x", r.x}, {"y", r.y}};
}

using Getter = json (*)(const Seen&);

// The getters, by command name; the registry reads its names from here.
const std::map<std::string, Getter, std::less<>> kGetters = {
    {"title", [](const Seen& w) { return json(gtk_window_get_title(w.g) ? gtk_window_get_title(w.g) : ""); }},
    {"inner_size", [](const Seen& w) { return size_of(w, false); }},
    {"outer_size", [](const Seen& w) { return size_of(w, true); }},
    {"inner_position", [](const Seen& w) { return position_of(w, false); }},
    {"outer_position", [](const Seen& w) { return position_of(w, true); }},
    {"scale_factor", [](const Seen& w) { return json(w.scale); }},
    {"is_maximized", [](const Seen& w) { return json(gtk_window_is_maximized(w.g) != FALSE); }},
    {"is_minimized", [](const Seen& w) { return json((w.st & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"is_fullscreen", [](const Seen& w) { return json((w.st & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"is_focused", [](const Seen& w) { return json(gtk_window_is_active(w.g) != FALSE); }},
    {"is_decorated", [](const Seen& w) { return json(gtk_window_get_decorated(w.g) != FALSE); }},
    {"is_resizable", [](const Seen& w) { return json(gtk_window_get_resizable(w.g) != FALSE); }},
    {"is_visible", [](const Seen& w) { return json(gtk_widget_get_visible(GTK_WIDGET(w.g)) != FALSE); }},
    {"is_enabled", [](const Seen& w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w.g)) != FALSE); }},
    {"is_always_on_top", [](const Seen& w) { return json((w.st & GDK_WINDOW_STATE_ABOVE) != 0); }},
    {"is_maximizable", [](const Seen& w) { return json(gtk_window_get_resizable(w.g) != FALSE); }},
    {"is_minimizable", [](const Seen&) { return json(true); }},
    {"is_closable", [](const Seen& w) { return json(gtk_window_get_deletable(w.g) != FALSE); }},
};

}  // namespace

// Because kGetters is a std::map, the names come out in sorted key order.
std::vector<std::string> GtkHost::window_getters() const {
  std::vector<std::string> names;
  for (const auto& [n, _] : kGetters) names.push_back(n);
  return names;
}

std::optional<json> GtkHost::window_property(const std::string& label, const std::string& getter) const {
  auto it = kGetters.find(getter);
  auto* w = find(label);
  // Any of three misses gives nullopt: an unknown getter name, an unknown label, or a window with
  // no GTK widget.
  if (it == kGetters.end() || !w || !w->gtk) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk));
  // The state is read once here, so every flag a getter checks comes from the same moment.
  Seen seen{w->gtk, gdk, gdk ? gdk_window_get_state(gdk) : GdkWindowState(0),
            gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk))};
  return it->second(seen);
}

}  // namespace vorlin::shell
