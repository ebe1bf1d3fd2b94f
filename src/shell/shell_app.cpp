#include "shell/shell_app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::shell {

using nlohmann::json;

std::string js_string(std::string_view s) { return json(s).dump(); }

std::optional<std::string> bridge_user_script(const config::AssetStore& assets, const std::string& invoke_key,
                                              const std::string& origin, const std::string& local_file_base) {
  // Built with the page from ui/src/bridge/injected.ts; the run's values take
  // the places of its markers (none of them holds a quote or a backslash).
  std::optional<std::string> s = assets.get(kBridgeScriptAsset);
  if (!s) return std::nullopt;
  auto put = [&](std::string_view token, const std::string& value) {
    for (auto at = s->find(token); at != std::string::npos; at = s->find(token, at + value.size()))
      s->replace(at, token.size(), value);
  };
  put("@VORLIN_INVOKE_KEY@", invoke_key);
  put("@VORLIN_LOCAL_FILE_BASE@", local_file_base);
  put("@VORLIN_ORIGIN@", origin);
  return s;
}

// ---- windows -----------------------------------------------------------------

EventId ShellWindow::listen(std::string event, EventHandler handler) {
  EventId id = app_->next_event_id();
  listeners_.add(id, std::move(event), std::move(handler));
  return id;
}

void ShellWindow::unlisten(EventId id) { listeners_.remove(id); }

void ShellWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) { app_->emit(event, payload); }

ShellApp::ShellApp(config::AppContext ctx, ShellParts parts) : ctx_(std::move(ctx)), parts_(std::move(parts)) {}

// The host goes first: its signals must not reach a half-destroyed app.
ShellApp::~ShellApp() { host_.reset(); }

std::shared_ptr<ShellWindow> ShellApp::find(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> ShellApp::get_window(std::string_view label) const { return find(std::string(label)); }

std::vector<std::string> ShellApp::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

// ---- start-up --------------------------------------------------------------------

Result<void> ShellApp::start() {
  load_local_scope_and_states();
  if (auto started = start_page_server(); !started) return started;
  const std::string invoke_key = platform::short_id(32);
  if (auto built = build_router(invoke_key); !built) return built;
  auto setup = host_setup(invoke_key);
  if (!setup) return std::move(setup).failure();
  return host_->prepare(*setup);
}

// The app-data folder stands for "$APPDATA" in every scope.
void ShellApp::load_local_scope_and_states() {
  const auto& ctx = ctx_;
  if (auto dir = platform::app_data_dir(ctx.config.identifier)) app_data_ = *dir;
  for (const auto& text : ctx.config.security.local_file_scope.allow) {
    PathScope::Pattern p;
    if (!app_data_.empty() && PathScope::parse(text, app_data_, p)) local_scope_->allow(p);
  }
  for (const auto& text : ctx.config.security.local_file_scope.deny) {
    PathScope::Pattern p;
    if (!app_data_.empty() && PathScope::parse(text, app_data_, p)) local_scope_->deny(p);
  }
  if (parts_.window_state && !app_data_.empty())
    saved_states_ = load_window_states(app_data_ / parts_.window_state->file_name);
}

// The page's own server; the local-file route asks the live scope.
Result<void> ShellApp::start_page_server() {
  auto local = local_scope_;
  server_ = std::make_unique<PageServer>(*ctx_.assets, ctx_.config.security.csp,
                                         [local](const fs::path& p) { return local->admits(p); });
  if (auto started = server_->start(); !started) return err(started.error());
  return {};
}

// The command route: own commands, then the sets in registration order,
// then the shell's core sets.
Result<void> ShellApp::build_router(const std::string& invoke_key) {
  const auto& ctx = ctx_;
  std::weak_ptr<ShellApp> weak = shared_from_this();
  auto invoke = parts_.invoke;
  router_ = std::make_unique<Router>(invoke_key, ctx.capability,
                                     [weak, invoke](const std::string& name, const std::string& args, Respond respond) {
                                       auto self = weak.lock();
                                       if (!self || !invoke) return false;
                                       return invoke(self, name, args, std::move(respond));
                                     });
  for (const auto& set : parts_.sets) {
    if (set == "log") router_->add_set(make_log_set());
    if (set == "os") router_->add_set(make_os_set());
    if (set == "fs") {
      fs_scope_ = std::make_shared<PathScope>();
      router_->add_set(make_fs_set(fs_scope_, app_data_));
    }
    if (set == "dialog") {
      if (!fs_scope_) fs_scope_ = std::make_shared<PathScope>();
      router_->add_set(make_dialog_set(host_->file_picker(), fs_scope_, local_scope_));
    }
  }
  router_->add_set(make_app_set({ctx.config.product_name, ctx.config.version, ctx.config.identifier}));
  router_->add_set(make_path_set(app_data_));
  router_->add_set(make_event_set(shared_from_this()));
  router_->add_set(make_window_set(this));
  // Every grant of the capability names a command the route really has, or
  // one deliberately left out: the table and the code cannot drift apart.
  router_->set_own_commands(parts_.own_commands);
  if (auto unknown = router_->unregistered_grants(ctx.capability); !unknown.empty()) {
    std::string list;
    for (const auto& cmd : unknown) list += (list.empty() ? "" : ", ") + cmd;
    return err("the capability grants commands that are not registered: " + list);
  }
  return {};
}

// What the host needs to show the page: where it is served, the secret, the
// bridge script and the page's storage.
Result<HostSetup> ShellApp::host_setup(const std::string& invoke_key) {
  const auto& ctx = ctx_;
  HostSetup setup;
  setup.origin = server_->origin();
  setup.local_files = server_->local_file_url("");
  setup.secret_cookie = std::string(PageServer::kSecretCookie);
  setup.secret = server_->secret();
  setup.identifier = ctx.config.identifier;
  setup.product_name = ctx.config.product_name;
  setup.version = ctx.package.version;
  // The page's storage (its settings and statistics live in local storage)
  // is kept with the application's own data, so it outlives the run. Made
  // here, before the web view makes its folders inside with looser modes; a
  // failure shows where the folders are used.
  if (!app_data_.empty()) {
    platform::create_private_folder(app_data_);
    setup.data_dir = app_data_ / "webview";
  }
  auto script = bridge_user_script(*ctx.assets, invoke_key, setup.origin, setup.local_files);
  if (!script) return err("the page build holds no bridge script (" + std::string(kBridgeScriptAsset) + ")");
  setup.bridge_script = std::move(*script);
  return setup;
}

namespace {

bool listed(const std::vector<std::string>& list, const std::string& label) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

}  // namespace

WindowOptions ShellApp::window_options(const config::WindowConfig& wc, ShellWindow& w) {
  WindowOptions o;
  o.label = wc.label;
  o.title = wc.title;
  o.width = int(wc.width), o.height = int(wc.height);
  o.min_width = int(wc.min_width), o.min_height = int(wc.min_height);
  if (wc.x && wc.y) o.x = int(*wc.x), o.y = int(*wc.y);
  o.resizable = wc.resizable;
  o.closable = wc.closable;
  o.decorated = wc.decorations;
  o.always_on_top = wc.always_on_top;
  o.skip_taskbar = wc.skip_taskbar;
  o.focusable = wc.focusable;
  o.maximized = wc.maximized;
  o.fullscreen = wc.fullscreen;
  o.drag_drop = wc.drag_drop_enabled;
  o.background = wc.background_color;
  if (!ctx_.default_window_icon.rgba.empty()) o.icon = &ctx_.default_window_icon;

  // Saved state.
  const auto& settings = parts_.window_state;
  w.persist_ = settings && !listed(settings->denylist, wc.label);
  const bool restore = w.persist_ && !listed(settings->skip_initial, wc.label);
  w.state_ = WindowState{o.width, o.height, 0, 0, wc.maximized, wc.visible, wc.decorations, wc.fullscreen};
  if (restore) {
    if (auto it = saved_states_.find(wc.label); it != saved_states_.end()) {
      const WindowState& s = it->second;
      w.state_ = s;
      w.state_.visible = true;
      const auto fitted = fit_to_monitors(s, host_->monitor_areas(), o.min_width, o.min_height);
      o.width = fitted.state.width, o.height = fitted.state.height;
      if (fitted.on_screen) o.x = fitted.state.x, o.y = fitted.state.y;
      o.decorated = s.decorated;
      o.maximized = o.maximized || s.maximized;
      o.fullscreen = o.fullscreen || s.fullscreen;
    }
  }
  return o;
}

void ShellApp::on_start() {
  if (started_) return;
  started_ = true;
  for (const auto& wc : ctx_.config.windows) {
    if (!wc.create) continue;
    auto w = std::make_shared<ShellWindow>(wc.label, this);
    WindowOptions options = window_options(wc, *w);
    {
      std::lock_guard lock(mu_);
      windows_[wc.label] = w;
    }
    host_->create_window(options);
  }
  if (parts_.setup) {
    auto ok = parts_.setup(*this);
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
      std::fflush(stderr);
      // Ends like every other failed start-up.
      std::_Exit(101);
    }
  }
}

// ---- the page's messages -------------------------------------------------------

namespace {

std::string answer_text(const Answer& a) {
  return a.ok ? "{\"ok\":true,\"value\":" + a.json + "}" : "{\"ok\":false,\"error\":" + a.json + "}";
}

// The answer to a message whose command is still running.
constexpr std::string_view kLaterText = "{\"later\":true}";

}  // namespace

std::string ShellApp::on_message(const std::string& window, std::string_view text, bool from_page) {
  // Only the page's own document may call; anything else is refused before
  // a byte of the message is read.
  if (!from_page) return answer_text(Answer::failure(not_from_page_text()));
  Call call = parse_call_message(text);
  call.window = call.webview = window;
  // An answer given before the router returns goes back with the message
  // itself; a later one by script. Nothing of the message is kept.
  struct Pending {
    std::mutex mu;
    bool in_message = true;
    bool answered = false;
    std::optional<std::string> early;
  };
  auto pending = std::make_shared<Pending>();
  std::weak_ptr<ShellApp> weak = weak_from_this();
  std::string id = call.id;
  router_->invoke(std::move(call), [pending, weak, window, id = std::move(id)](Answer a) {
    std::string text = answer_text(a);
    {
      std::lock_guard lock(pending->mu);
      if (pending->answered) return;
      pending->answered = true;
      if (pending->in_message) {
        pending->early = std::move(text);
        return;
      }
    }
    // A message without the bridge's call id names nothing to answer.
    if (id.empty()) return;
    if (auto self = weak.lock()) self->answer_later(window, id, text);
  });
  std::lock_guard lock(pending->mu);
  pending->in_message = false;
  return pending->early ? std::move(*pending->early) : std::string(kLaterText);
}

void ShellApp::answer_later(const std::string& window, const std::string& call, const std::string& answer_text) {
  std::weak_ptr<ShellApp> weak = weak_from_this();
  // The text goes in as a string literal and is parsed by the bridge, so no
  // key of the answer can act as JavaScript syntax.
  std::string script =
      "window.__VORLIN__&&window.__VORLIN__.__answer(" + js_string(call) + "," + js_string(answer_text) + ");";
  host_->run_on_main([weak, window, script = std::move(script)] {
    auto self = weak.lock();
    if (self && self->find(window)) self->host_->evaluate_script(window, script);
  });
}

void ShellApp::on_new_document(const std::string& window) {
  std::lock_guard lock(mu_);
  for (auto it = page_listeners_.begin(); it != page_listeners_.end();)
    it = it->second.window == window ? page_listeners_.erase(it) : std::next(it);
}

// ---- events ------------------------------------------------------------------------

std::uint64_t ShellApp::page_listen(const std::string& window, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mu_);
  EventId id = next_event_id();
  page_listeners_[id] = PageListener{window, event, handler};
  return id;
}

void ShellApp::page_unlisten(const std::string& window, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = page_listeners_.find(id);
  if (it != page_listeners_.end() && it->second.window == window) page_listeners_.erase(it);
}

void ShellApp::emit_all(const std::string& event, const std::string& payload_json) {
  std::vector<std::shared_ptr<ShellWindow>> windows;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, w] : windows_) windows.push_back(w);
  }
  for (auto& w : windows) run_native(*w, event, payload_json);
  to_page(event, payload_json);
}

void ShellApp::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (auto w = find(label)) run_native(*w, event, payload_json);
  to_page(event, payload_json);
}

void ShellApp::run_native(ShellWindow& w, const std::string& event, const std::string& payload_json) {
  for (auto& [id, handler] : w.listeners_.of(event)) (*handler)(Event{id, event, payload_json});
}

void ShellApp::to_page(const std::string& event, const std::string& payload_json) {
  auto self = shared_from_this();
  host_->run_on_main([self, event, payload_json] {
    std::map<std::string, std::string> scripts;  // window label -> script
    {
      std::lock_guard lock(self->mu_);
      for (const auto& [id, l] : self->page_listeners_) {
        if (l.event != event) continue;
        scripts[l.window] += "window.__VORLIN__&&window.__VORLIN__.__deliver(" + std::to_string(l.handler) +
                             ",{\"event\":" + js_string(event) + ",\"id\":" + std::to_string(id) +
                             ",\"payload\":" + payload_json + "});";
      }
    }
    for (auto& [label, script] : scripts)
      if (self->find(label)) self->host_->evaluate_script(label, script);
  });
}

// ---- file drags -------------------------------------------------------------------

void ShellApp::on_file_drag(const std::string&, FileDrag drag) {
  auto paths = [&] {
    json a = json::array();
    for (const auto& p : drag.paths) a.push_back(platform::path_to_string(p));
    return a;
  };
  const json position{{"x", drag.x}, {"y", drag.y}};
  switch (drag.kind) {
    case FileDrag::Kind::Enter:
      return to_page(kDragEnterEvent, json{{"paths", paths()}, {"position", position}}.dump());
    case FileDrag::Kind::Over:
      return to_page(kDragOverEvent, json{{"position", position}}.dump());
    case FileDrag::Kind::Leave:
      return to_page(kDragLeaveEvent, "null");
    case FileDrag::Kind::Drop:
      // A dropped path becomes visible to the page; a folder with its direct
      // entries.
      for (const auto& p : drag.paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec))
          local_scope_->allow_directory(p, false);
        else
          local_scope_->allow_file(p);
      }
      return to_page(kDragDropEvent, json{{"paths", paths()}, {"position", position}}.dump());
  }
}

// ---- window state and the end --------------------------------------------------

void ShellApp::on_geometry(const std::string& window, int width, int height, int x, int y) {
  if (auto w = find(window)) {
    w->state_.width = width, w->state_.height = height;
    w->state_.x = x, w->state_.y = y;
  }
}

void ShellApp::on_flags(const std::string& window, bool maximized, bool fullscreen) {
  if (auto w = find(window)) {
    w->state_.maximized = maximized;
    w->state_.fullscreen = fullscreen;
  }
}

void ShellApp::save_states() {
  if (!parts_.window_state || app_data_.empty()) return;
  WindowStates states = saved_states_;
  {
    std::lock_guard lock(mu_);
    for (auto& [label, w] : windows_)
      if (w->persist_) states[label] = w->state_;
  }
  platform::create_private_directories(app_data_);  // a failure shows in the save
  auto saved = save_window_states(app_data_ / parts_.window_state->file_name, states);
  if (!saved) std::fprintf(stderr, "failed to save the window state: %s\n", saved.error().c_str());
}

void ShellApp::on_closed(const std::string& window) {
  save_states();
  auto w = find(window);
  if (!w) return;
  // The window's own listeners hear that it is gone, then it leaves every
  // lookup.
  for (auto& [id, handler] : w->listeners_.of(kWindowDestroyedEvent))
    (*handler)(Event{id, std::string(kWindowDestroyedEvent), "null"});
  bool last = false;
  {
    std::lock_guard lock(mu_);
    windows_.erase(window);
    last = windows_.empty();
  }
  if (last) host_->quit();
}

// Every window closes as its close button would; the last one ends the main
// loop. Without a window yet there is nothing to save.
void ShellApp::on_quit_requested() {
  auto labels = window_labels();
  if (labels.empty()) return host_->quit();
  for (const auto& label : labels) host_->close_window(label);
}

// ---- the window getters ----------------------------------------------------------

namespace {

class WindowSet final : public CommandSet {
 public:
  explicit WindowSet(ShellApp* app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  std::vector<std::string> commands() const override {
    std::vector<std::string> names = {"get_all_windows"};
    for (auto& n : app_->host().window_getters()) names.push_back(n);
    return names;
  }
  void invoke(PluginCall call, Respond respond) override {
    std::string label = call.args.contains("label") && call.args["label"].is_string()
                            ? call.args["label"].get<std::string>()
                            : call.window;
    if (call.command == "get_all_windows") return respond(Answer::value(app_->window_labels()));
    const auto getters = app_->host().window_getters();
    if (std::find(getters.begin(), getters.end(), call.command) == getters.end())
      return respond(Answer::failure(command_not_found_text("plugin:window|" + call.command)));
    auto value = app_->get_window(label) ? app_->host().window_property(label, call.command) : std::nullopt;
    if (!value) return respond(Answer::failure("window not found"));
    respond(Answer::value(*value));
  }

 private:
  ShellApp* app_;
};

}  // namespace

std::shared_ptr<CommandSet> make_window_set(ShellApp* app) { return std::make_shared<WindowSet>(app); }

}  // namespace vorlin::shell
