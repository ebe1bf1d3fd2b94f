#include "shell/gtk_app.hpp"

#include "platform/paths.hpp"

namespace vorlin::shell {

using nlohmann::json;

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_files(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the view
  return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE ||
         g_list_find(gdk_drag_context_list_targets(context), uri_list_atom()) != nullptr;
}

json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json paths_json(const std::vector<fs::path>& paths) {
  json a = json::array();
  for (const auto& p : paths) a.push_back(platform::path_to_string(p));
  return a;
}

struct DragHooks {
  std::shared_ptr<GtkShellApp> app;
  std::shared_ptr<ShellWindow> window;
  int x = 0, y = 0;
};

void cancel_leave(ShellWindow& w) {
  if (w.leave_timer) {
    g_source_remove(w.leave_timer);
    w.leave_timer = 0;
  }
}

// For a drag of files from another program: a pending leave is off and the
// pointer noted. False for anything else, which WebKit handles itself.
bool take_external(GtkWidget* widget, GdkDragContext* context, DragHooks* h, int x, int y) {
  if (!external_files(widget, context)) return false;
  cancel_leave(*h->window);
  h->x = x, h->y = y;
  return true;
}

void connect_drag_and_drop(GtkWidget* view, DragHooks* hooks) {
  // The view accepts file lists from other programs itself, so WebKit's own
  // handling (which would open the dropped file) never sees them.
  g_signal_connect(view, "drag-motion", CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                                        guint time, gpointer data) -> gboolean {
                     auto* h = static_cast<DragHooks*>(data);
                     if (!take_external(widget, context, h, x, y)) return FALSE;
                     auto& w = *h->window;
                     if (!w.drag_inside) {
                       w.drag_inside = true;
                       w.drop_pending = false;
                       gtk_drag_get_data(widget, context, uri_list_atom(), time);  // enter follows the data
                     } else {
                       h->app->to_page(kDragOverEvent, json{{"position", position_json(x, y)}}.dump());
                     }
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   hooks);
  g_signal_connect(view, "drag-leave", CB(+[](GtkWidget* widget, GdkDragContext* context, guint time,
                                                       gpointer data) {
                     auto* h = static_cast<DragHooks*>(data);
                     auto& w = *h->window;
                     if (!w.drag_inside) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // GTK sends a leave right before every drop: only a leave
                     // that no drop follows reaches the page.
                     cancel_leave(w);
                     w.leave_timer = g_timeout_add(
                         80,
                         [](gpointer data) -> gboolean {
                           auto* h = static_cast<DragHooks*>(data);
                           auto& w = *h->window;
                           w.leave_timer = 0;
                           if (w.drag_inside && !w.drop_pending) {
                             w.drag_inside = false;
                             h->app->to_page(kDragLeaveEvent, "null");
                           }
                           return G_SOURCE_REMOVE;
                         },
                         h);
                   }),
                   hooks);
  g_signal_connect(view, "drag-drop", CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                                      guint time, gpointer data) -> gboolean {
                     auto* h = static_cast<DragHooks*>(data);
                     if (!take_external(widget, context, h, x, y)) return FALSE;
                     h->window->drop_pending = true;
                     gtk_drag_get_data(widget, context, uri_list_atom(), time);
                     return TRUE;
                   }),
                   hooks);
  g_signal_connect(view, "drag-data-received",
                   CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                  GtkSelectionData* selection, guint info, guint time, gpointer data) {
                     auto* h = static_cast<DragHooks*>(data);
                     auto& w = *h->window;
                     if (!w.drag_inside && !w.drop_pending) return;
                     if (gtk_drag_get_source_widget(context) != nullptr) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     std::vector<fs::path> paths;
                     if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                       for (gchar** u = uris; *u; ++u)
                         if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.emplace_back(file);
                           g_free(file);
                         }
                       g_strfreev(uris);
                     }
                     if (w.drop_pending) {
                       w.drop_pending = false;
                       w.drag_inside = false;
                       // A dropped path becomes visible to the page; a folder
                       // with its direct entries.
                       for (const auto& p : paths) {
                         std::error_code ec;
                         if (fs::is_directory(p, ec))
                           h->app->local_scope_->allow_directory(p, false);
                         else
                           h->app->local_scope_->allow_file(p);
                       }
                       h->app->to_page(kDragDropEvent,
                                       json{{"paths", paths_json(paths)}, {"position", position_json(h->x, h->y)}}
                                           .dump());
                       gtk_drag_finish(context, TRUE, FALSE, time);
                     } else {
                       w.drag_paths = paths;
                       h->app->to_page(kDragEnterEvent,
                                       json{{"paths", paths_json(paths)}, {"position", position_json(h->x, h->y)}}
                                           .dump());
                     }
                   }),
                   hooks);
}

}  // namespace

void enable_drag_and_drop(const std::shared_ptr<GtkShellApp>& app, const std::shared_ptr<ShellWindow>& window) {
  // Lives as long as the window's view.
  auto* hooks = new DragHooks{app, window};
  connect_drag_and_drop(GTK_WIDGET(window->view), hooks);
}

}  // namespace vorlin::shell
