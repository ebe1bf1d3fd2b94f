// The baseline of the start-up benchmark: the least a WebKitGTK program does
// to show a page: one window, one web view, load the address given on the
// command line. Like the real program it lets WebKitWebDriver drive it when
// started with an inspector address, so both are timed the same way.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {
GtkWidget* g_view = nullptr;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') url = argv[i];
  if (!url) {
    std::fprintf(stderr, "usage: startup_minimal URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  webkit_web_context_set_automation_allowed(context, automation);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 992);
  g_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                   automation ? TRUE : FALSE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), g_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  if (automation) {
    g_signal_connect(
        context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return WEBKIT_WEB_VIEW(g_view); }),
              nullptr);
        }),
        nullptr);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
