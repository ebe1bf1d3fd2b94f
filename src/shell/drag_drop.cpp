/*
 * Intercepts drags of files from other programs over a window's web view and reports them to the
 * host's events as Enter, Over, Leave and Drop for that window's label. drag-motion and drag-drop
 * claim such drags; the file list arrives later in drag-data-received, which turns the first
 * motion into Enter and a drop into Drop. The four handlers share the flags drag_inside and
 * drop_pending, the pending leave timer and the last pointer position, all kept on the window
 * passed as user data.
 */
#include "shell/gtk_host.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_files(GtkWidget* widget, GdkDragContext* context) {
  // A source widget in this process means the drag started inside the view.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the view
  return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE ||
         g_list_find(gdk_drag_context_list_targets(context), uri_list_atom()) != nullptr;
}

template <class W>
void cancel_leave(W& w) {
  // Zero means no leave is pending; resetting it keeps a later call from removing a stale source
  // id.
  if (w.leave_timer) {
    g_source_remove(w.leave_timer);
    w.leave_timer = 0;
  }
}

// For a drag of files from another program: a pending leave is off and the
// pointer noted. False for anything else, which WebKit handles itself.
template <class W>
bool take_external(GtkWidget* widget, GdkDragContext* context, W& w, int x, int y) {
  if (!external_files(widget, context)) return false;
  cancel_leave(w);
  // drag-data-received reports Enter and Drop at these stored coordinates.
  w.drag_x = x, w.drag_y = y;
  return true;
}

std::vector<fs::path> dropped_paths(GtkSelectionData* selection) {
  std::vector<fs::path> paths;
  // URIs that name no local file are skipped; no URI list gives an empty vector.
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u)
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    g_strfreev(uris);
  }
  return paths;
}

}  // namespace

void GtkHost::enable_drag_and_drop(NativeWindow& window) {
  // The view accepts file lists from other programs itself, so WebKit's own
  // handling (which would open the dropped file) never sees them.
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(
      view, "drag-motion",
      CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) -> gboolean {
        auto& w = *static_cast<NativeWindow*>(data);
        // FALSE leaves drags from inside the view to WebKit.
        if (!take_external(widget, context, w, x, y)) return FALSE;
        // The first motion only requests the file list, and Enter goes out when it arrives; later
        // motions send Over without paths.
        if (!w.drag_inside) {
          w.drag_inside = true;
          w.drop_pending = false;
          gtk_drag_get_data(widget, context, uri_list_atom(), time);  // enter follows the data
        } else {
          w.host->events_.on_file_drag(w.label, FileDrag{FileDrag::Kind::Over, {}, x, y});
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
      }),
      &window);
  g_signal_connect(view, "drag-leave", CB(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                     auto& w = *static_cast<NativeWindow*>(data);
                     // Leaves of drags these handlers never claimed go on to WebKit.
                     if (!w.drag_inside) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // GTK sends a leave right before every drop: only a leave
                     // that no drop follows reaches the page.
                     cancel_leave(w);
                     // The leave waits 80 ms: a drop in that time sets drop_pending so the timer
                     // does nothing, and a new motion cancels it through take_external.
                     w.leave_timer = g_timeout_add(
                         80,
                         [](gpointer data) -> gboolean {
                           auto& w = *static_cast<NativeWindow*>(data);
                           w.leave_timer = 0;
                           if (w.drag_inside && !w.drop_pending) {
                             w.drag_inside = false;
                             w.host->events_.on_file_drag(w.label, FileDrag{FileDrag::Kind::Leave, {}, 0, 0});
                           }
                           return G_SOURCE_REMOVE;
                         },
                         &w);
                   }),
                   &window);
  g_signal_connect(
      view, "drag-drop",
      CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) -> gboolean {
        auto& w = *static_cast<NativeWindow*>(data);
        if (!take_external(widget, context, w, x, y)) return FALSE;
        // Set before the data is requested so that drag-data-received reports a Drop rather than
        // an Enter.
        w.drop_pending = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return TRUE;
      }),
      &window);
  g_signal_connect(view, "drag-data-received",
                   CB(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                          guint time, gpointer data) {
                     auto& w = *static_cast<NativeWindow*>(data);
                     // Data these handlers did not request is left to WebKit.
                     if (!w.drag_inside && !w.drop_pending) return;
                     if (gtk_drag_get_source_widget(context) != nullptr) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     FileDrag drag{FileDrag::Kind::Enter, dropped_paths(selection), w.drag_x, w.drag_y};
                     // A drop ends the drag, clearing both flags, and tells GTK it succeeded
                     // without deleting the source data.
                     if (w.drop_pending) {
                       w.drop_pending = false;
                       w.drag_inside = false;
                       drag.kind = FileDrag::Kind::Drop;
                       w.host->events_.on_file_drag(w.label, std::move(drag));
                       gtk_drag_finish(context, TRUE, FALSE, time);
                     } else {
                       w.host->events_.on_file_drag(w.label, std::move(drag));
                     }
                   }),
                   &window);
}

}  // namespace vorlin::shell
