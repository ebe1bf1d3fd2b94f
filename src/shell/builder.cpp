#include "shell/gtk_app.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::shell {

using nlohmann::json;

struct Builder::Impl {
  std::vector<std::string> sets;  // registered, in order
  std::optional<WindowStateSettings> window_state;
  SetupHook setup;
  InvokeHandler invoke;
  std::vector<std::string> own_commands;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::log_set() { impl_->sets.push_back("log"); return *this; }
Builder& Builder::os_set() { impl_->sets.push_back("os"); return *this; }
Builder& Builder::fs_set() { impl_->sets.push_back("fs"); return *this; }
Builder& Builder::dialog_set() { impl_->sets.push_back("dialog"); return *this; }
Builder& Builder::window_state(WindowStateSettings settings) {
  impl_->window_state = std::move(settings);
  return *this;
}
Builder& Builder::setup(SetupHook hook) { impl_->setup = std::move(hook); return *this; }
Builder& Builder::invoke_handler(InvokeHandler handler, std::vector<std::string> names) {
  impl_->invoke = std::move(handler);
  impl_->own_commands = std::move(names);
  return *this;
}

namespace {

bool listed(const std::vector<std::string>& list, const std::string& label) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

std::shared_ptr<ShellWindow> create_window(BuildState& b, const config::WindowConfig& wc) {
  auto& app = *b.app;
  auto w = std::make_shared<ShellWindow>(wc.label, &app);
  w->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* g = w->gtk;
  gtk_window_set_title(g, wc.title.c_str());
  gtk_window_set_default_size(g, int(wc.width), int(wc.height));
  GdkGeometry geometry{};
  geometry.min_width = int(wc.min_width);
  geometry.min_height = int(wc.min_height);
  gtk_window_set_geometry_hints(g, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(g, wc.resizable);
  gtk_window_set_deletable(g, wc.closable);
  gtk_window_set_decorated(g, wc.decorations);
  gtk_window_set_keep_above(g, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(g, wc.skip_taskbar);
  gtk_window_set_accept_focus(g, wc.focusable);
  if (wc.x && wc.y) gtk_window_move(g, int(*wc.x), int(*wc.y));
  if (wc.maximized) gtk_window_maximize(g);
  if (wc.fullscreen) gtk_window_fullscreen(g);

  const auto& icon = app.ctx_.default_window_icon;
  if (!icon.rgba.empty()) {
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    gtk_window_set_icon(g, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // The page's own background colour, until the page paints.
  const auto& bg = wc.background_color;
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg.r, bg.g, bg.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(g)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  w->view = make_view(app, b.context, b.ucm);
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(w->view, &rgba);
  gtk_container_add(GTK_CONTAINER(g), GTK_WIDGET(w->view));

  // Saved state.
  w->persist = app.state_settings_ && !listed(app.state_settings_->denylist, wc.label);
  w->restore = w->persist && !listed(app.state_settings_->skip_initial, wc.label);
  w->state = WindowState{int(wc.width), int(wc.height), 0, 0, wc.maximized, wc.visible, wc.decorations,
                         wc.fullscreen};
  if (w->restore) {
    if (auto it = app.saved_states_.find(wc.label); it != app.saved_states_.end()) {
      const WindowState& s = it->second;
      w->state = s;
      w->state.visible = true;
      const auto fitted = fit_to_monitors(s, monitor_areas(), int(wc.min_width), int(wc.min_height));
      gtk_window_set_default_size(g, fitted.state.width, fitted.state.height);
      if (fitted.on_screen) gtk_window_move(g, fitted.state.x, fitted.state.y);
      gtk_window_set_decorated(g, s.decorated);
      if (s.maximized) gtk_window_maximize(g);
      if (s.fullscreen) gtk_window_fullscreen(g);
    }
  }
  track_state(w.get());

  guard_navigation(w->view, *app.server_);

  // A new document starts with no listeners of the old one.
  g_signal_connect(w->view, "load-changed", CB(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* w = static_cast<ShellWindow*>(data);
                     std::lock_guard lock(w->app_->mu_);
                     auto& listeners = w->app_->page_listeners_;
                     for (auto it = listeners.begin(); it != listeners.end();)
                       it = it->second.window == w->label_ ? listeners.erase(it) : std::next(it);
                   }),
                   w.get());

  if (wc.drag_drop_enabled) {
    // The view takes file lists itself (see connect_drag_and_drop).
    enable_drag_and_drop(b.app, w);
  }

  // Driven by WebDriver: closing the view closes the window.
  g_signal_connect(w->view, "close", CB(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);

  g_signal_connect(g, "destroy", CB(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<ShellWindow*>(data);
                     auto* app = w->app_;
                     save_states(*app);
                     // The window's own listeners hear that it is gone, then it
                     // leaves every lookup.
                     for (auto& [id, handler] : w->listeners_of(kWindowDestroyedEvent))
                       (*handler)(Event{id, std::string(kWindowDestroyedEvent), "null"});
                     w->view = nullptr;
                     w->gtk = nullptr;
                     bool last = false;
                     {
                       std::lock_guard lock(app->mu_);
                       app->windows_.erase(w->label_);
                       last = app->windows_.empty();
                     }
                     if (last) gtk_main_quit();
                   }),
                   w.get());

  {
    std::lock_guard lock(app.mu_);
    app.windows_[wc.label] = w;
  }
  gtk_widget_show_all(GTK_WIDGET(g));
  return w;
}

// Destroys every window, as its close button would; the last one ends the
// main loop. Without a window yet there is nothing to save.
void close_all_windows(GtkShellApp& app) {
  std::vector<GtkWindow*> open;
  {
    std::lock_guard lock(app.mu_);
    for (auto& [_, w] : app.windows_)
      if (w->gtk) open.push_back(w->gtk);
  }
  if (open.empty()) {
    gtk_main_quit();
    return;
  }
  for (GtkWindow* g : open) gtk_widget_destroy(GTK_WIDGET(g));
}

// Opens the configured windows and runs the setup hook, once.
void start_windows(GtkShellApp& app) {
  auto b = std::move(app.start_);
  if (!b) return;
  for (const auto& wc : app.ctx_.config.windows) {
    if (!wc.create) continue;
    auto w = create_window(*b, wc);
    if (wc.label == config::kMainWindow) app.automation_window_ = w;
    load_page(app, w->view);
  }
  if (b->setup) {
    auto ok = b->setup(app);
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
      std::fflush(stderr);
      // Ends like every other failed start-up.
      std::_Exit(101);
    }
  }
}

}  // namespace

int Builder::run(config::AppContext context) {
  gtk_init(nullptr, nullptr);
  auto app = std::make_shared<GtkShellApp>(std::move(context));
  auto& ctx = app->ctx_;
  app->state_settings_ = impl_->window_state;

  // The app-data folder stands for "$APPDATA" in every scope.
  if (auto dir = platform::app_data_dir(ctx.config.identifier)) app->app_data_ = *dir;
  for (const auto& text : ctx.config.security.local_file_scope.allow) {
    PathScope::Pattern p;
    if (!app->app_data_.empty() && PathScope::parse(text, app->app_data_, p)) app->local_scope_->allow(p);
  }
  for (const auto& text : ctx.config.security.local_file_scope.deny) {
    PathScope::Pattern p;
    if (!app->app_data_.empty() && PathScope::parse(text, app->app_data_, p)) app->local_scope_->deny(p);
  }
  if (app->state_settings_ && !app->app_data_.empty())
    app->saved_states_ = load_window_states(app->app_data_ / app->state_settings_->file_name);

  // The page's own server; the local-file route asks the live scope.
  auto local = app->local_scope_;
  app->server_ = std::make_unique<PageServer>(*ctx.assets, ctx.config.security.csp,
                                              [local](const fs::path& p) { return local->admits(p); });
  if (auto started = app->server_->start(); !started) {
    std::fprintf(stderr, "running the application failed: %s\n", started.error().c_str());
    return 1;
  }

  // The command route: own commands, then the sets in registration order.
  app->invoke_key_ = platform::short_id(32);
  std::weak_ptr<GtkShellApp> weak = app;
  auto invoke = impl_->invoke;
  app->router_ = std::make_unique<Router>(
      app->invoke_key_, ctx.capability,
      [weak, invoke](const std::string& name, const std::string& args, Respond respond) {
        auto self = weak.lock();
        if (!self || !invoke) return false;
        return invoke(self, name, args, std::move(respond));
      });
  for (const auto& set : impl_->sets) {
    if (set == "log") app->router_->add_set(make_log_set());
    if (set == "os") app->router_->add_set(make_os_set());
    if (set == "fs") {
      app->fs_scope_ = std::make_shared<PathScope>();
      app->router_->add_set(make_fs_set(app->fs_scope_, app->app_data_));
    }
    if (set == "dialog") {
      if (!app->fs_scope_) app->fs_scope_ = std::make_shared<PathScope>();
      app->router_->add_set(make_dialog_set(make_gtk_picker(app.get()), app->fs_scope_, app->local_scope_));
    }
  }
  // The shell's core sets.
  app->router_->add_set(make_app_set({ctx.config.product_name, ctx.config.version, ctx.config.identifier}));
  app->router_->add_set(make_path_set(app->app_data_));
  app->router_->add_set(make_event_set(app));
  app->router_->add_set(make_window_set(app.get()));
  // Every grant of the capability names a command the route really has, or
  // one deliberately left out: the table and the code cannot drift apart.
  app->router_->set_own_commands(impl_->own_commands);
  if (auto unknown = app->router_->unregistered_grants(ctx.capability); !unknown.empty()) {
    std::string list;
    for (const auto& cmd : unknown) list += (list.empty() ? "" : ", ") + cmd;
    std::fprintf(stderr, "running the application failed: the capability grants commands that are not registered: %s\n",
                 list.c_str());
    return 1;
  }

  BuildState b;
  b.app = app;
  b.setup = impl_->setup;
  // The page's storage (its settings and statistics live in local storage)
  // is kept with the application's own data, so it outlives the run.
  if (!app->app_data_.empty()) {
    // Made here, before the web view makes its folders inside with looser
    // modes; a failure shows where the folders are used.
    const fs::path web_cache = fs::path(g_get_user_cache_dir()) / ctx.config.identifier;
    platform::create_private_directories(app->app_data_);
    platform::create_private_directories(web_cache);
    std::string data_dir = (app->app_data_ / "webview").string();
    std::string cache_dir = (web_cache / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    b.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    b.context = webkit_web_context_new();
  }
  // WebKitWebDriver starts the program with an inspector address; only then
  // may a driver take control of the page.
  app->automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  webkit_web_context_set_automation_allowed(b.context, app->automation_);
#ifdef VORLIN_TEST_HOOKS
  if (!app->automation_)
    for (const char* name : {"VORLIN_TEST_DIALOG_ANSWER", "VORLIN_TEST_DIALOG_ANSWER_FILE"})
      if (std::getenv(name)) std::fprintf(stderr, "%s is ignored: the window is not driven by a test\n", name);
#endif

  b.ucm = make_content_manager(*app);
  if (!b.ucm) {
    std::fprintf(stderr, "running the application failed: the page build holds no bridge script (%s)\n",
                 std::string(kBridgeScriptAsset).c_str());
    return 1;
  }

  // Create the windows once the loop runs, then the setup hook. A driver
  // that asks for the view first gets it made at once.
  app->start_ = std::make_shared<BuildState>(b);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        start_windows(*static_cast<GtkShellApp*>(data));
        return G_SOURCE_REMOVE;
      },
      app.get(), nullptr);

  if (app->automation_) {
    g_signal_connect(b.context, "automation-started",
                     CB(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* app = static_cast<GtkShellApp*>(data);
                       app->driven_ = true;
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->ctx_.config.product_name.c_str());
                       const auto& v = app->ctx_.package.version;
                       webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        CB(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          auto* app = static_cast<GtkShellApp*>(data);
                                          start_windows(*app);
                                          auto w = app->automation_window_;
                                          return w ? w->view : nullptr;
                                        }),
                                        app);
                     }),
                     app.get());
  }

  // SIGTERM and SIGINT (a logout, a service manager, Ctrl+C in a terminal)
  // end the program the way closing its windows does: each window's state
  // is saved and its listeners kill the jobs it watches.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      close_all_windows(*static_cast<GtkShellApp*>(data));
      // A second signal ends the program at once.
      return G_SOURCE_REMOVE;
    }, app.get());

  gtk_main();
  return 0;
}

}  // namespace vorlin::shell
