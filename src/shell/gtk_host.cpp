#include "shell/gtk_host.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/paths.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;

void on_main(std::function<void()> f) {
  auto* box = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkHost::GtkHost(HostEvents& events) : events_(events) {
  // The windows' class (WM_CLASS, and the application id on Wayland) is the
  // identifier, whatever name the program was started by: the name of its
  // desktop entry, which is how a dock or menu finds the entry and its icon.
  g_set_prgname(config::kIdentifier);
  gtk_init(nullptr, nullptr);
  // Its other half, which task bars may show, names the product.
  gdk_set_program_class("Vorlintashmer");
}

GtkHost::~GtkHost() {
  if (context_) g_object_unref(context_);
}

GtkHost::NativeWindow* GtkHost::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkHost::is_page(std::string_view uri) const {
  return uri.starts_with(setup_.origin + "/") && !uri.starts_with(setup_.local_files);
}

Result<void> GtkHost::prepare(const HostSetup& setup) {
  setup_ = setup;
  if (!setup_.data_dir.empty()) {
    // Made private here, before the web view makes its folders inside with
    // looser modes; a failure shows where the folders are used.
    const fs::path web_cache = fs::path(g_get_user_cache_dir()) / setup_.identifier;
    platform::create_private_directories(web_cache);
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", setup_.data_dir.c_str(), "base-cache-directory",
                                        (web_cache / "webview").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new();
  }
  // WebKitWebDriver starts the program with an inspector address; only then
  // may a driver take control of the page.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  webkit_web_context_set_automation_allowed(context_, automation_);
#ifdef VORLIN_TEST_HOOKS
  if (!automation_)
    for (const char* name : {"VORLIN_TEST_DIALOG_ANSWER", "VORLIN_TEST_DIALOG_ANSWER_FILE"})
      if (std::getenv(name)) std::fprintf(stderr, "%s is ignored: the window is not driven by a test\n", name);
#endif
  return {};
}

void GtkHost::run() {
  // The windows once the loop runs. A driver that asks for the view first
  // gets them made at once.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<GtkHost*>(data)->events_.on_start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  if (automation_) {
    g_signal_connect(context_, "automation-started",
                     CB(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* host = static_cast<GtkHost*>(data);
                       host->driven_ = true;
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, host->setup_.product_name.c_str());
                       const auto& v = host->setup_.version;
                       webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        CB(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          auto* host = static_cast<GtkHost*>(data);
                                          host->events_.on_start();
                                          auto* w = host->find(config::kMainWindow);
                                          return w ? w->view : nullptr;
                                        }),
                                        host);
                     }),
                     this);
  }

  // SIGTERM and SIGINT end the program the way closing its windows does.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          static_cast<GtkHost*>(data)->events_.on_quit_requested();
          // A second signal ends the program at once.
          return G_SOURCE_REMOVE;
        },
        this);

  gtk_main();
}

void GtkHost::quit() { gtk_main_quit(); }

void GtkHost::create_window(const WindowOptions& o) {
  auto owned = std::make_unique<NativeWindow>();
  NativeWindow& w = *owned;
  w.label = o.label;
  w.host = this;
  w.gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* g = w.gtk;
  gtk_window_set_title(g, o.title.c_str());
  gtk_window_set_default_size(g, o.width, o.height);
  GdkGeometry geometry{};
  geometry.min_width = o.min_width;
  geometry.min_height = o.min_height;
  gtk_window_set_geometry_hints(g, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(g, o.resizable);
  gtk_window_set_deletable(g, o.closable);
  gtk_window_set_decorated(g, o.decorated);
  gtk_window_set_keep_above(g, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(g, o.skip_taskbar);
  gtk_window_set_accept_focus(g, o.focusable);
  if (o.x && o.y) gtk_window_move(g, *o.x, *o.y);
  if (o.maximized) gtk_window_maximize(g);
  if (o.fullscreen) gtk_window_fullscreen(g);

  if (o.icon && !o.icon->rgba.empty()) {
    const auto& icon = *o.icon;
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                                  int(icon.width) * 4);
    gtk_window_set_icon(g, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // The page's own background colour, until the page paints.
  const auto& bg = o.background;
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg.r, bg.g, bg.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(g)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  w.view = make_view(o.label);
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(w.view, &rgba);
  gtk_container_add(GTK_CONTAINER(g), GTK_WIDGET(w.view));

  track_state(w);
  guard_navigation(w.view);
  recover_page(w.view);

  // A new document starts with no listeners of the old one.
  g_signal_connect(w.view, "load-changed", CB(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* w = static_cast<NativeWindow*>(data);
                     w->host->events_.on_new_document(w->label);
                   }),
                   &w);

  // The view takes file lists itself (see drag_drop.cpp).
  if (o.drag_drop) enable_drag_and_drop(w);

  // Driven by WebDriver: closing the view closes the window.
  g_signal_connect(w.view, "close", CB(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);

  g_signal_connect(g, "destroy", CB(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<NativeWindow*>(data);
                     GtkHost* host = w->host;
                     const std::string label = w->label;
                     if (w->leave_timer) g_source_remove(w->leave_timer);
                     w->leave_timer = 0;
                     host->events_.on_closed(label);
                     // The view is destroyed after this handler, and nothing
                     // of it or of the window may reach `w` once it is gone.
                     for (gpointer instance : {gpointer(w->gtk), gpointer(w->view)})
                       g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, w);
                     host->windows_.erase(label);
                   }),
                   &w);

  windows_[o.label] = std::move(owned);
  gtk_widget_show_all(GTK_WIDGET(g));
  load_page(w.view);
}

void GtkHost::close_window(const std::string& label) {
  if (auto* w = find(label); w && w->gtk) gtk_widget_destroy(GTK_WIDGET(w->gtk));
}

void GtkHost::evaluate_script(const std::string& label, const std::string& script) {
  auto* w = find(label);
  if (!w || !w->view) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vorlin::shell
