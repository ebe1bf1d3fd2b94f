/*
 * Builds and runs the desktop shell on GTK and WebKitGTK. A Builder records the command sets and
 * hooks; run() fills the local-file scope from the config, starts the PageServer, then builds the
 * Router around a fresh invoke key and the shell's command sets. It then prepares a web context
 * and a user content manager that carries the bridge script and a message handler that can reply,
 * and enters the GTK main loop. Windows are created on the first idle pass, or earlier when a
 * WebDriver session asks for the view. Calls from the page arrive as script messages, go through
 * the Router, and are answered on the main loop. Events pass through GtkShellApp to native
 * listeners on each window and to page listeners, which are reached by evaluating script in the
 * views. windows_ and page_listeners_ are shared under one mutex, and GTK and WebKit objects are
 * touched only on the main loop.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/paths.hpp"
#include "platform/short_id.hpp"
#include "shell/command_sets.hpp"
#include "shell/server/page_server.hpp"
#include "shell/window_state.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Name of the script message handler. It is registered on the content manager in run() and must
// match window.webkit.messageHandlers.vorlin in the bridge script, or the page's invoke finds no
// handler and the bridge never installs itself.
constexpr const char* kHandlerName = "vorlin";

// G_CALLBACK for lambdas whose bodies hold commas.
#define CB(...) (reinterpret_cast<GCallback>(__VA_ARGS__))

// Runs `f` on the main loop: at once when called there, else queued.
void on_main(std::function<void()> f) {
  // The callable goes on the heap because the GLib call takes a plain pointer. The destroy notify
  // deletes it once it has run or its queued source is dropped, so each call to on_main frees
  // exactly one box.
  auto* box = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // G_SOURCE_REMOVE makes a queued call run only once, not on every loop iteration.
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// JSON-encodes the text, which also yields a valid double-quoted JavaScript literal with quotes
// and control characters escaped. For example, a"b becomes "a\"b". Every value spliced into
// generated script passes through here, so a value can never end the literal early.
std::string js_string(std::string_view s) { return json(s).dump(); }

}  // namespace

// Builds the script that runs at document start in the top frame. It installs a frozen,
// non-writable, non-configurable window.__VORLIN__ object. invoke posts {cmd, args, key} as JSON
// text and parses the reply text, resolving on ok and throwing the error otherwise. listen stores
// the callback under a page-side number, which the shell sends back through __deliver.
// convertFileSrc appends the whole path as one encodeURIComponent segment, which matches the
// server's local-file route.
std::string bridge_user_script(const std::string& invoke_key, const std::string& origin,
                               const std::string& local_file_base) {
  // The key lives only in this closure; the page reaches it only through
  // invoke, so a frame that cannot see the closure cannot forge a call.
  std::string s = R"JS((() => {
  if (window.top !== window || window.__VORLIN__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.vorlin) return;
  const KEY = @KEY@;
  const handler = window.webkit.messageHandlers.vorlin;
  const post = (text) => handler.postMessage(text);
  const invoke = (cmd, args) =>
    post(JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, key: KEY }))
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  const callbacks = new Map();
  let nextHandler = 1;
  const listen = (event, callback) => {
    const id = nextHandler++;
    callbacks.set(id, callback);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      (eventId) => () => {
        callbacks.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId }).then(() => undefined);
      },
      (e) => { callbacks.delete(id); throw e; });
  };
  const localFileBase = @BASE@;
  const api = {
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }).then(() => undefined),
    emitTo: (label, event, payload) =>
      invoke("plugin:event|emit_to", { label, event, payload }).then(() => undefined),
    convertFileSrc: (path) => localFileBase + encodeURIComponent(String(path)),
    localFileBase,
    os: "linux",
    origin: @ORIGIN@,
    __deliver: (id, event) => {
      const cb = callbacks.get(id);
      if (!cb) return;
      try { cb(event); } catch (e) { console.error(e); }
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, "__VORLIN__", { value: api, writable: false, configurable: false });
})();
)JS";
  // Only the first occurrence of a token is replaced. Each token appears once in the template, so
  // the three calls below fill each placeholder exactly once.
  auto put = [&](std::string_view token, const std::string& value) {
    auto at = s.find(token);
    if (at != std::string::npos) s.replace(at, token.size(), value);
  };
  put("@KEY@", js_string(invoke_key));
  put("@BASE@", js_string(local_file_base));
  put("@ORIGIN@", js_string(origin));
  return s;
}

// Forward declarations: ShellWindow keeps a GtkShellApp pointer, and GtkShellApp keeps a
// BuildState before either is defined.
class GtkShellApp;
struct BuildState;

// One native window with its web view.
class ShellWindow final : public Window {
 public:
  // app_ is a plain pointer back to the app. The app holds the window through windows_, not the
  // other way round.
  ShellWindow(std::string label, GtkShellApp* app) : label_(std::move(label)), app_(app) {}
  std::string label() const override { return label_; }
  // Ids come from the app's single counter, so a native listener id never collides with a page
  // listener id or another window's id.
  EventId listen(std::string event, EventHandler handler) override;
  void unlisten(EventId id) override;
  // A window's emit is not scoped to the window. It goes through the app to every window and every
  // page listener.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // Native listeners of `event` (copied, so they run without the lock).
  std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> listeners_of(std::string_view event);

  std::string label_;
  GtkShellApp* app_;
  // Set to null in the destroy handler, so code that finds the window later can tell that its
  // native widgets are gone.
  GtkWindow* gtk = nullptr;     // main loop only
  // Null before create_window and after destroy. to_page and the window getters skip a window
  // whose view is null.
  WebKitWebView* view = nullptr;  // main loop only
  WindowState state;              // main loop only: the last normal geometry and flags
  // Decided in create_window from the window-state settings: persist means the state is saved on
  // close, and restore means the saved state is applied when the window opens.
  bool restore = true, persist = true;
  // Drag and drop from outside the view, main loop only.
  bool drag_inside = false, drop_pending = false;
  // GLib source id of a delayed drag-leave, or 0 when none is pending. cancel_leave relies on the
  // 0.
  guint leave_timer = 0;
  // The paths offered by the drag that last entered this window.
  std::vector<fs::path> drag_paths;

 private:
  // Guards listeners_ only. The app's mu_ guards the window map and the page listeners.
  std::mutex mu_;
  // Handlers are held by shared_ptr so the copies that listeners_of hands out stay callable even
  // if unlisten erases the entry while a handler runs.
  std::map<EventId, std::pair<std::string, std::shared_ptr<EventHandler>>> listeners_;
};

// enable_shared_from_this lets to_page capture a strong reference, so the app outlives any
// delivery that is still queued on the main loop.
class GtkShellApp final : public App, public EventBus, public std::enable_shared_from_this<GtkShellApp> {
 public:
  explicit GtkShellApp(config::AppContext ctx) : ctx_(std::move(ctx)) {}

  // AppHandle
  std::string identifier() const override { return ctx_.config.identifier; }
  // Resolves the sidecar program relative to the running executable.
  Result<platform::Command> sidecar_command(std::string_view program) const override {
    return sidecar_beside_executable(program);
  }
  // The lookup is made under mu_. A shared_ptr is returned so the caller keeps the window object
  // alive after the lock is released. An unknown label gives nullptr.
  std::shared_ptr<Window> get_window(std::string_view label) const override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    return it->second;
  }
  // The payload is serialised to JSON text once here. ordered_json keeps the caller's key order in
  // that text.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    emit_all(std::string(event), payload.dump());
  }

  // App
  std::shared_ptr<PathScope> fs_scope() const override { return fs_scope_; }
  // The same scope object is consulted by the page server's local-file check and extended by
  // dialogs and drops, so grants apply at once.
  std::shared_ptr<PathScope> local_file_scope() const override { return local_scope_; }

  // EventBus
  std::uint64_t page_listen(const std::string& window, const std::string& event,
                            std::uint64_t handler) override {
    // Records which window asked, the event name, and the page-side callback number that __deliver
    // looks up. The returned id is what the page later passes to unlisten.
    std::lock_guard lock(mu_);
    EventId id = next_event_id();
    page_listeners_[id] = PageListener{window, event, handler};
    return id;
  }
  void page_unlisten(const std::string& window, std::uint64_t id) override {
    std::lock_guard lock(mu_);
    auto it = page_listeners_.find(id);
    // Removal also requires the window label to match, so one window's page cannot drop another
    // window's listener by guessing its id.
    if (it != page_listeners_.end() && it->second.window == window) page_listeners_.erase(it);
  }
  // The windows are copied under the lock and native handlers run after it is released. mu_ is not
  // recursive, so a handler that calls get_window or listen would otherwise deadlock.
  void emit_all(const std::string& event, const std::string& payload_json) override {
    std::vector<std::shared_ptr<ShellWindow>> windows;
    {
      std::lock_guard lock(mu_);
      for (auto& [_, w] : windows_) windows.push_back(w);
    }
    for (auto& w : windows) run_native(*w, event, payload_json);
    to_page(event, payload_json);
  }
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    // Native delivery is limited to the named window. The page-side delivery through to_page is
    // not filtered by label.
    if (auto w = std::static_pointer_cast<ShellWindow>(get_window(label))) run_native(*w, event, payload_json);
    to_page(event, payload_json);
  }

  // fetch_add returns the previous value, so the first id handed out is 1 and 0 is never used.
  EventId next_event_id() { return next_id_.fetch_add(1) + 1; }

  void run_native(ShellWindow& w, const std::string& event, const std::string& payload_json) {
    // Handlers run on the calling thread, which may not be the main loop. Each receives its own
    // listener id with the event name and payload text.
    for (auto& [id, handler] : w.listeners_of(event)) (*handler)(Event{id, event, payload_json});
  }

  // Delivers to the page listeners of `event`, on the main loop.
  void to_page(const std::string& event, const std::string& payload_json) {
    // The queued lambda holds this reference, so the app cannot be destroyed before it runs.
    auto self = shared_from_this();
    on_main([self, event, payload_json] {
      // Calls are grouped per window label so each view gets one evaluate call per event, however
      // many of its listeners match.
      std::map<std::string, std::string> scripts;  // window label -> script
      {
        std::lock_guard lock(self->mu_);
        for (const auto& [id, l] : self->page_listeners_) {
          if (l.event != event) continue;
          // For example, handler 3 and listener id 7 on event "drop" add:
          // window.__VORLIN__&&window.__VORLIN__.__deliver(3,{"event":"drop","id":7,"payload":…});
          // The payload text is spliced in raw, so it must already be valid JSON.
          scripts[l.window] += "window.__VORLIN__&&window.__VORLIN__.__deliver(" + std::to_string(l.handler) +
                               ",{\"event\":" + js_string(event) + ",\"id\":" + std::to_string(id) +
                               ",\"payload\":" + payload_json + "});";
        }
      }
      // Scripts are evaluated after the lock is released. Windows that were closed, or whose view
      // was cleared by destroy, are skipped.
      for (auto& [label, script] : scripts) {
        auto w = std::static_pointer_cast<ShellWindow>(self->get_window(label));
        if (!w || !w->view) continue;
        // No callback is given: the result of the delivery script is not needed.
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  }

  config::AppContext ctx_;
  std::shared_ptr<PathScope> fs_scope_;
  // Made with the app so that the server's check and the dialog set share one scope object from
  // the start.
  std::shared_ptr<PathScope> local_scope_ = std::make_shared<PathScope>();
  std::unique_ptr<Router> router_;
  std::unique_ptr<PageServer> server_;
  // A random key created in run(). The Router checks it on each call, and the bridge script embeds
  // it so only that script's invoke can present it.
  std::string invoke_key_;
  fs::path app_data_;
  // Empty when the builder set no window-state settings. In that case nothing is loaded, restored
  // or saved.
  std::optional<WindowStateSettings> state_settings_;
  // States read at start-up. save_states starts from this copy, so windows not opened in this run
  // keep their saved entries.
  WindowStates saved_states_;
  bool automation_ = false;
  // Set once a driver's automation session has started; the only state in
  // which the test settings count.
  std::atomic<bool> driven_{false};
  bool driven() const { return driven_; }
  // The main window, handed to a WebDriver session that asks for a view.
  std::shared_ptr<ShellWindow> automation_window_;
  // Moved out by start_windows, so the windows are created only once even though both the idle
  // callback and the automation session call it.
  std::shared_ptr<BuildState> start_;  // until the windows are opened

  struct PageListener {
    std::string window, event;
    std::uint64_t handler;
  };
  // mutable so const get_window can lock it. It guards windows_ and page_listeners_.
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ShellWindow>> windows_;
  std::map<EventId, PageListener> page_listeners_;
  std::atomic<EventId> next_id_{0};
};

// The id is taken before locking. The counter is atomic, so it needs no window lock.
EventId ShellWindow::listen(std::string event, EventHandler handler) {
  EventId id = app_->next_event_id();
  std::lock_guard lock(mu_);
  listeners_[id] = {std::move(event), std::make_shared<EventHandler>(std::move(handler))};
  return id;
}

// Erasing an unknown id does nothing.
void ShellWindow::unlisten(EventId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void ShellWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) { app_->emit(event, payload); }

// Returns the matching handlers in id order, which is registration order. The result is a copy, so
// they can be called with no lock held.
std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> ShellWindow::listeners_of(std::string_view event) {
  std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> out;
  std::lock_guard lock(mu_);
  for (auto& [id, l] : listeners_)
    if (l.first == event) out.emplace_back(id, l.second);
  return out;
}

namespace {

// ---- dialogs ---------------------------------------------------------------

class GtkPicker final : public FilePicker {
 public:
  // app_ is used only to find the parent window and, in test builds, whether a driver holds the
  // window.
  explicit GtkPicker(GtkShellApp* app) : app_(app) {}

  // The test hook answers first when it can. An empty title passes nullptr so GTK uses its default
  // title. Folder selection gets no filters.
  void open(const OpenOptions& o, Picked done) override {
    if (test_answer(done)) return;
    auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The parent may be null when the main window is gone, and then the dialog has no transient
    // parent.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), parent(), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    if (!o.directory) add_filters(fc, o.filters);
    if (o.default_path) set_default(fc, *o.default_path, false);
    // Ownership of the chooser and of done passes to run, which frees both when the response
    // arrives.
    run(chooser, std::move(done));
  }

  // The save dialog asks before replacing an existing file, so done only ever receives a path the
  // user confirmed.
  void save(const SaveOptions& o, Picked done) override {
    if (test_answer(done)) return;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
        nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    add_filters(fc, o.filters);
    if (o.default_path) set_default(fc, *o.default_path, true);
    run(chooser, std::move(done));
  }

 private:
  // Test runs give the dialog's answer in place of the user: a path, or
  // empty for a cancelled dialog. The answer file is read afresh at each
  // dialog, so one run can pick a video and then save to another path; while
  // it is absent the fixed answer (or the real dialog) holds.
  bool test_answer(Picked& done) {
#ifdef VORLIN_TEST_HOOKS
    // Never for a user: only while a test's driver holds the window.
    if (!app_->driven()) return false;
    // An answer file that exists overrides the fixed variable. When it is unreadable or absent,
    // the fixed answer is used, and when neither is set the real dialog opens.
    std::optional<std::string> answer;
    if (const char* file = std::getenv("VORLIN_TEST_DIALOG_ANSWER_FILE")) {
      if (std::ifstream in{file, std::ios::binary}) {
        answer.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // One trailing newline is dropped, so a file written by echo, "/videos/a.mp4\n", answers
        // "/videos/a.mp4".
        if (!answer->empty() && answer->back() == '\n') answer->pop_back();
      }
    }
    if (!answer) {
      if (const char* fixed = std::getenv("VORLIN_TEST_DIALOG_ANSWER")) answer = fixed;
    }
    // The answer reaches done on the main loop, where the real dialog's response also arrives. An
    // empty answer is reported as cancelled (nullopt), and any other answer as a one-path list.
    if (answer) {
      std::string a = std::move(*answer);
      on_main([done = std::move(done), a] {
        if (a.empty()) return done(std::nullopt);
        done(std::vector<fs::path>{fs::path(a)});
      });
      return true;
    }
#endif
    // No test answer is in force, so the caller opens the real dialog.
    return false;
  }

  // Dialogs attach to the main window, whatever window asked.
  GtkWindow* parent() {
    auto w = std::static_pointer_cast<ShellWindow>(app_->get_window(config::kMainWindow));
    return w ? w->gtk : nullptr;
  }

  // Each DialogFilter becomes one named GTK filter with one glob per extension.
  static void add_filters(GtkFileChooser* fc, const std::vector<DialogFilter>& filters) {
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Match the extension in any letter case.
        std::string pattern = "*.";
        // Letters become two-case classes and other characters stay as they are. For example,
        // "mp4" gives "*.[mM]p4" and "MKV" gives "*.[mM][kK][vV]".
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }

  // An absolute path to an existing folder opens that folder. Otherwise only a save dialog uses
  // the path: its parent becomes the folder when the path is absolute, and its file name is
  // suggested. For example, "/videos/out.mp4" opens /videos and proposes out.mp4. An open dialog
  // ignores a path that is not a folder.
  static void set_default(GtkFileChooser* fc, const std::string& path, bool save) {
    fs::path p = platform::path_from_string(path);
    if (p.is_absolute() && fs::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else if (save) {
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }

  // done is boxed for the C callback. The handler takes it back into a unique_ptr, so it is freed
  // after the one response is handled.
  static void run(GtkFileChooserNative* chooser, Picked done) {
    auto* box = new Picked(std::move(done));
    g_signal_connect(chooser, "response", CB(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Picked> done(static_cast<Picked*>(data));
                       std::optional<std::vector<fs::path>> picked;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         std::vector<fs::path> paths;
                         // The returned list and each file name are owned by the caller, so both
                         // are freed below.
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* it = files; it; it = it->next) {
                           paths.emplace_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         // An accept that yields no paths is reported like a cancel, as nullopt.
                         if (!paths.empty()) picked = std::move(paths);
                       }
                       (*done)(std::move(picked));
                       // Drops the reference created by gtk_file_chooser_native_new, which ends
                       // the chooser once it has answered.
                       g_object_unref(d);
                     }),
                     box);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  GtkShellApp* app_;
};

// ---- window getters ----------------------------------------------------------

std::shared_ptr<CommandSet> make_window_set(GtkShellApp* app) {
  // Answers read-only window queries from the page. The window is named by the "label" argument,
  // or is the calling window when that argument is absent or not a string.
  class WindowSet final : public CommandSet {
   public:
    explicit WindowSet(GtkShellApp* app) : app_(app) {}
    std::string_view name() const override { return "window"; }
    void invoke(PluginCall call, Respond respond) override {
      std::string label = call.args.contains("label") && call.args["label"].is_string()
                              ? call.args["label"].get<std::string>()
                              : call.window;
      if (call.command == "get_all_windows") {
        json labels = json::array();
        // The labels are read straight from the app's map under its lock. No window is touched, so
        // this command works even when none has native widgets.
        std::lock_guard lock(app_->mu_);
        for (auto& [l, _] : app_->windows_) labels.push_back(l);
        return respond(Answer::value(labels));
      }
      auto w = std::static_pointer_cast<ShellWindow>(app_->get_window(label));
      // The window is unknown, or it was destroyed (its gtk field was cleared by the destroy
      // handler).
      if (!w || !w->gtk) return respond(Answer::failure("window not found"));
      GtkWindow* g = w->gtk;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g));
      // Before the widget is realised there is no GdkWindow, and the state is taken as 0, so the
      // flag queries below report false.
      GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g));
      const std::string& c = call.command;
      auto size = [&](bool outer) {
        int width = 0, height = 0;
        if (outer && gdk) {
          GdkRectangle r;
          gdk_window_get_frame_extents(gdk, &r);
          width = r.width, height = r.height;
        } else {
          // gtk_window_get_size gives logical pixels. Multiplying by the scale factor reports
          // device pixels, so 800x600 at scale 2 becomes 1600x1200.
          gtk_window_get_size(g, &width, &height);
          width *= scale, height *= scale;
        }
        return json{{"width", width}, {"height", height}};
      };
      auto position = [&](bool outer) {
        int x = 0, y = 0;
        if (outer && gdk) {
          GdkRectangle r;
          gdk_window_get_frame_extents(gdk, &r);
          x = r.x, y = r.y;
        } else if (gdk) {
          gdk_window_get_origin(gdk, &x, &y);
        }
        return json{{"x", x}, {"y", y}};
      };
      if (c == "title") return respond(Answer::value(gtk_window_get_title(g) ? gtk_window_get_title(g) : ""));
      if (c == "inner_size") return respond(Answer::value(size(false)));
      if (c == "outer_size") return respond(Answer::value(size(true)));
      if (c == "inner_position") return respond(Answer::value(position(false)));
      if (c == "outer_position") return respond(Answer::value(position(true)));
      if (c == "scale_factor") return respond(Answer::value(scale));
      if (c == "is_maximized") return respond(Answer::value(gtk_window_is_maximized(g) != FALSE));
      if (c == "is_minimized") return respond(Answer::value((st & GDK_WINDOW_STATE_ICONIFIED) != 0));
      if (c == "is_fullscreen") return respond(Answer::value((st & GDK_WINDOW_STATE_FULLSCREEN) != 0));
      if (c == "is_focused") return respond(Answer::value(gtk_window_is_active(g) != FALSE));
      if (c == "is_decorated") return respond(Answer::value(gtk_window_get_decorated(g) != FALSE));
      if (c == "is_resizable") return respond(Answer::value(gtk_window_get_resizable(g) != FALSE));
      if (c == "is_visible") return respond(Answer::value(gtk_widget_get_visible(GTK_WIDGET(g)) != FALSE));
      if (c == "is_enabled") return respond(Answer::value(gtk_widget_get_sensitive(GTK_WIDGET(g)) != FALSE));
      if (c == "is_always_on_top") return respond(Answer::value((st & GDK_WINDOW_STATE_ABOVE) != 0));
      // Maximizable follows resizable. The second operand makes minimizable true whatever the
      // window's settings.
      if (c == "is_maximizable" || c == "is_minimizable")
        return respond(Answer::value(gtk_window_get_resizable(g) != FALSE || c == "is_minimizable"));
      if (c == "is_closable") return respond(Answer::value(gtk_window_get_deletable(g) != FALSE));
      // Any other command name is answered as not found, with the full plugin:window| name.
      respond(Answer::failure(command_not_found_text("plugin:window|" + c)));
    }

   private:
    GtkShellApp* app_;
  };
  return std::make_shared<WindowSet>(app);
}

// ---- drag and drop ---------------------------------------------------------------

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags from other programs count: a drag started from a widget in this process has a source
// widget. It also needs a target the view accepts, or a uri-list among the offered types.
bool external_files(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the view
  return gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE ||
         g_list_find(gdk_drag_context_list_targets(context), uri_list_atom()) != nullptr;
}

json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

// Paths go through the platform's string conversion so the page sees them the same way as paths
// from other commands.
json paths_json(const std::vector<fs::path>& paths) {
  json a = json::array();
  for (const auto& p : paths) a.push_back(platform::path_to_string(p));
  return a;
}

// One per window with drag and drop enabled. It holds the app and the window strongly so both
// outlive the GTK signal handlers that use it. x and y keep the last pointer position, which is
// reported with enter and drop.
struct DragHooks {
  std::shared_ptr<GtkShellApp> app;
  std::shared_ptr<ShellWindow> window;
  int x = 0, y = 0;
};

// Removes a pending delayed leave, so a leave that motion or a drop follows is never reported. The
// id is reset so it is not removed twice.
void cancel_leave(ShellWindow& w) {
  if (w.leave_timer) {
    g_source_remove(w.leave_timer);
    w.leave_timer = 0;
  }
}

// Outside drags move through these states. The first motion requests the data, and the data's
// arrival reports enter with the paths. Later motions report over. A leave is held back briefly. A
// drop marks drop_pending and requests the data again, and its arrival grants the paths, reports
// drop, and finishes the drag.
void connect_drag_and_drop(GtkWidget* view, DragHooks* hooks) {
  // The view accepts file lists from other programs itself, so WebKit's own
  // handling (which would open the dropped file) never sees them.
  g_signal_connect(view, "drag-motion", CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                                        guint time, gpointer data) -> gboolean {
                     auto* h = static_cast<DragHooks*>(data);
                     // Returning FALSE leaves drags from inside the page to WebKit's own handling.
                     if (!external_files(widget, context)) return FALSE;
                     auto& w = *h->window;
                     cancel_leave(w);
                     h->x = x, h->y = y;
                     if (!w.drag_inside) {
                       w.drag_inside = true;
                       w.drop_pending = false;
                       // The paths exist only once the data arrives, so enter is reported from
                       // drag-data-received rather than here.
                       gtk_drag_get_data(widget, context, uri_list_atom(), time);  // enter follows the data
                     } else {
                       h->app->to_page(kDragOverEvent, json{{"position", position_json(x, y)}}.dump());
                     }
                     // The drag is offered as a copy, and TRUE claims the motion so WebKit does
                     // not handle it.
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   hooks);
  g_signal_connect(view, "drag-leave", CB(+[](GtkWidget* widget, GdkDragContext* context, guint time,
                                                       gpointer data) {
                     auto* h = static_cast<DragHooks*>(data);
                     auto& w = *h->window;
                     // Leaves of drags that are not tracked go on to WebKit. A tracked leave is
                     // stopped here so WebKit never sees it.
                     if (!w.drag_inside) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // GTK sends a leave right before every drop: only a leave
                     // that no drop follows reaches the page.
                     cancel_leave(w);
                     // If a drop arrives within 80 ms, drag-drop cancels this timer and no leave
                     // is sent. Otherwise leave is reported and drag_inside is cleared, so the
                     // next motion starts a fresh enter.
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
                     if (!external_files(widget, context)) return FALSE;
                     auto& w = *h->window;
                     cancel_leave(w);
                     // Set before the data is requested, so the data handler takes the drop branch
                     // rather than reporting another enter.
                     w.drop_pending = true;
                     h->x = x, h->y = y;
                     gtk_drag_get_data(widget, context, uri_list_atom(), time);
                     return TRUE;
                   }),
                   hooks);
  g_signal_connect(view, "drag-data-received",
                   CB(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                  GtkSelectionData* selection, guint info, guint time, gpointer data) {
                     auto* h = static_cast<DragHooks*>(data);
                     auto& w = *h->window;
                     // Data that was not requested by these handlers, such as WebKit's own
                     // requests, passes on untouched.
                     if (!w.drag_inside && !w.drop_pending) return;
                     if (gtk_drag_get_source_widget(context) != nullptr) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     std::vector<fs::path> paths;
                     // Only URIs that convert to local file names become paths. Others are
                     // skipped, so a drop may report fewer paths than were offered, or none.
                     if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                       for (gchar** u = uris; *u; ++u)
                         if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.emplace_back(file);
                           g_free(file);
                         }
                       g_strfreev(uris);
                     }
                     // Both flags are cleared first, so data that arrives later for this drag is
                     // ignored by the check above.
                     if (w.drop_pending) {
                       w.drop_pending = false;
                       w.drag_inside = false;
                       // A dropped path becomes visible to the page; a folder
                       // with its direct entries.
                       for (const auto& p : paths) {
                         std::error_code ec;
                         // If the check fails, ec is set and the result is false, so the path is
                         // granted as a single file.
                         if (fs::is_directory(p, ec))
                           h->app->local_scope_->allow_directory(p, false);
                         else
                           h->app->local_scope_->allow_file(p);
                       }
                       h->app->to_page(kDragDropEvent,
                                       json{{"paths", paths_json(paths)}, {"position", position_json(h->x, h->y)}}
                                           .dump());
                       // The drop is reported as successful and, since it was a copy, the source
                       // is not asked to delete anything.
                       gtk_drag_finish(context, TRUE, FALSE, time);
                     } else {
                       // Enter keeps the paths on the window but grants nothing. Only a drop
                       // widens the local-file scope.
                       w.drag_paths = paths;
                       h->app->to_page(kDragEnterEvent,
                                       json{{"paths", paths_json(paths)}, {"position", position_json(h->x, h->y)}}
                                           .dump());
                     }
                   }),
                   hooks);
}

}  // namespace

// ---- the builder ------------------------------------------------------------------

struct Builder::Impl {
  // Names of the optional sets in call order. run() turns each into a command set in that order.
  std::vector<std::string> sets;  // registered, in order
  std::optional<WindowStateSettings> window_state;
  SetupHook setup;
  InvokeHandler invoke;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

// Each setter records its choice and returns the builder, so calls can be chained.
Builder& Builder::log_set() { impl_->sets.push_back("log"); return *this; }
Builder& Builder::os_set() { impl_->sets.push_back("os"); return *this; }
Builder& Builder::fs_set() { impl_->sets.push_back("fs"); return *this; }
Builder& Builder::dialog_set() { impl_->sets.push_back("dialog"); return *this; }
Builder& Builder::window_state(WindowStateSettings settings) {
  impl_->window_state = std::move(settings);
  return *this;
}
Builder& Builder::setup(SetupHook hook) { impl_->setup = std::move(hook); return *this; }
Builder& Builder::invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); return *this; }

namespace {

bool listed(const std::vector<std::string>& list, const std::string& label) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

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

// Does nothing without settings or an app-data folder. Otherwise the states loaded at start are
// overlaid with every open window that persists, and the whole file is rewritten. It runs on each
// window's destroy, before that window leaves the map, so the closing window's state is included.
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
                     // FALSE lets GTK's own handlers see the event too.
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

// The view runs script but cannot open windows by itself, shows no developer tools, and plays
// media without a user gesture. It is marked as controlled by automation only when a driver
// started the program.
WebKitWebView* make_view(GtkShellApp& app, WebKitWebContext* context, WebKitUserContentManager* ucm) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            app.automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the settings, so the creator's reference is dropped here.
  g_object_unref(settings);
  return view;
}

}  // namespace

// Everything window creation needs once the loop runs. run() fills one and hands a copy to the app
// as start_.
struct BuildState {
  std::shared_ptr<GtkShellApp> app;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  SetupHook setup;
  bool loaded = false;
};

namespace {


// Adding the cookie is asynchronous, so the first load is issued from its completion callback,
// which puts the secret in place before any request.
void load_page(GtkShellApp& app, WebKitWebView* view) {
  // The run's secret travels as a cookie the server checks on every request;
  // it is in place before the first request leaves the view.
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
  std::string secret = app.server_->secret();
  // Max age -1 makes it a session cookie. It is also HttpOnly, so page script cannot read it, and
  // SameSite strict.
  SoupCookie* cookie = soup_cookie_new(std::string(PageServer::kSecretCookie).c_str(), secret.c_str(), "127.0.0.1",
                                       "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  struct Pending {
    WebKitWebView* view;
    std::string url;
  };
  // The view is referenced so it survives until the callback runs. The callback takes the Pending
  // back and frees it.
  auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), app.server_->origin() + "/"};
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
          std::fprintf(stderr, "failed to hand the page its secret: %s\n", error ? error->message : "");
          g_clear_error(&error);
        }
        // The page is loaded even when adding the cookie failed. The error is only logged.
        webkit_web_view_load_uri(p->view, p->url.c_str());
        g_object_unref(p->view);
      },
      pending);
  soup_cookie_free(cookie);
}

// Creates the native window and its view from the config, applies any saved state, installs the
// navigation policy, listener reset, drag-and-drop, close and destroy handlers, registers the
// window under its label, and shows it.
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
  // A position is applied only when the config gives both x and y. Otherwise the window manager
  // places the window.
  if (wc.x && wc.y) gtk_window_move(g, int(*wc.x), int(*wc.y));
  if (wc.maximized) gtk_window_maximize(g);
  if (wc.fullscreen) gtk_window_fullscreen(g);

  const auto& icon = app.ctx_.default_window_icon;
  if (!icon.rgba.empty()) {
    // The pixels are not copied. The pixbuf reads the RGBA bytes held in the app's context, four
    // bytes per pixel, which is why the row stride is width times 4.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    gtk_window_set_icon(g, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // The page's own background colour, until the page paints.
  const auto& bg = wc.background_color;
  // The rule text plus six hex digits fits well within 96 bytes. For example, colour 18,18,18
  // gives "#121212".
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg.r, bg.g, bg.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(g)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  w->view = make_view(app, b.context, b.ucm);
  // Bytes are scaled to 0..1, so an alpha of 255 gives 1.0. Unlike the CSS rule, the view also
  // takes the alpha.
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(w->view, &rgba);
  gtk_container_add(GTK_CONTAINER(g), GTK_WIDGET(w->view));

  // Saved state.
  w->persist = app.state_settings_ && !listed(app.state_settings_->denylist, wc.label);
  w->restore = w->persist && !listed(app.state_settings_->skip_initial, wc.label);
  // Without a saved state, the window's state starts from its config, with position 0,0 until the
  // first configure event records the real one.
  w->state = WindowState{int(wc.width), int(wc.height), 0, 0, wc.maximized, wc.visible, wc.decorations,
                         wc.fullscreen};
  if (w->restore) {
    if (auto it = app.saved_states_.find(wc.label); it != app.saved_states_.end()) {
      const WindowState& s = it->second;
      // A restored window is always marked visible. Its geometry is fitted to the current monitors
      // at no less than the configured minimum size, and it is moved only when the fitted position
      // lies on a screen.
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

  // No navigation away from the page, none to a local file (which must
  // never become a document of the page's origin), and no second window.
  struct Origins {
    std::string page, local_files;
  };
  // Both prefixes are taken now, while the server's origin is known. The Origins object is freed
  // by the destroy notify when the handler is disconnected.
  auto* origin = new Origins{app.server_->origin() + "/", app.server_->local_file_url("")};
  g_signal_connect_data(
      w->view, "decide-policy",
      CB(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        auto* origin = static_cast<Origins*>(data);
        // Response decisions are left to WebKit's default. Only navigation and new-window actions
        // are decided here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
            ((std::string_view(uri).starts_with(origin->page) &&
              !std::string_view(uri).starts_with(origin->local_files)) ||
             std::string_view(uri) == "about:blank")) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        // TRUE tells WebKit that this handler made the decision.
        return TRUE;
      }),
      origin, +[](gpointer data, GClosure*) { delete static_cast<Origins*>(data); }, GConnectFlags(0));

  // A new document starts with no listeners of the old one.
  g_signal_connect(w->view, "load-changed", CB(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // On commit the old document's callbacks are gone, so every page listener
                     // registered by this window is dropped. Their ids are not reused.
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
    auto* hooks = new DragHooks{b.app, w};
    connect_drag_and_drop(GTK_WIDGET(w->view), hooks);
  }

  // Driven by WebDriver: closing the view closes the window.
  g_signal_connect(w->view, "close", CB(+[](WebKitWebView* view, gpointer) {
                     // Destroying the toplevel runs the destroy handler below, so closing through
                     // the view saves state and notifies listeners like a window close.
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);

  // The steps run in order: state is saved while the window is still in the map, the window's own
  // destroyed listeners run, its widget pointers are cleared, and it leaves the map. When it was
  // the last window, the main loop ends.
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
    // The window is registered before it is shown, so handlers fired by showing it, and
    // get_window, already find it.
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
      // Stderr is flushed by hand because _Exit runs no destructors and flushes no streams.
      std::fflush(stderr);
      // Ends like every other failed start-up.
      std::_Exit(101);
    }
  }
}

}  // namespace

// Runs the whole program and returns the process's exit code. It returns 1 when the page server
// cannot start, and 0 after the main loop ends.
int Builder::run(config::AppContext context) {
  gtk_init(nullptr, nullptr);
  auto app = std::make_shared<GtkShellApp>(std::move(context));
  auto& ctx = app->ctx_;
  app->state_settings_ = impl_->window_state;

  // The app-data folder stands for "$APPDATA" in every scope.
  if (auto dir = platform::app_data_dir(ctx.config.identifier)) app->app_data_ = *dir;
  for (const auto& text : ctx.config.security.local_file_scope.allow) {
    PathScope::Pattern p;
    // Scope patterns are only used when an app-data folder is known, because "$APPDATA" must
    // resolve. Patterns that fail to parse are dropped.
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
  // The server's check captures the scope itself, not the app, so it answers from its own thread
  // against the live scope with no app lock.
  app->server_ = std::make_unique<PageServer>(*ctx.assets, ctx.config.security.csp,
                                              [local](const fs::path& p) { return local->admits(p); });
  // The server must be running before the router and bridge script are built, because both need
  // its origin and local-file base.
  if (auto started = app->server_->start(); !started) {
    std::fprintf(stderr, "running the application failed: %s\n", started.error().c_str());
    return 1;
  }

  // The command route: own commands, then the sets in registration order.
  app->invoke_key_ = platform::short_id(32);
  // The router belongs to the app, so its callback holds the app weakly. A strong capture would
  // keep the app alive through its own member. The callback returns false when the app is gone or
  // no handler was given.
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
    // The fs set makes the file-system scope. The dialog set reuses it when present, so paths
    // picked in dialogs count for the fs commands.
    if (set == "fs") {
      app->fs_scope_ = std::make_shared<PathScope>();
      app->router_->add_set(make_fs_set(app->fs_scope_, app->app_data_));
    }
    if (set == "dialog") {
      if (!app->fs_scope_) app->fs_scope_ = std::make_shared<PathScope>();
      app->router_->add_set(make_dialog_set(std::make_shared<GtkPicker>(app.get()), app->fs_scope_, app->local_scope_));
    }
  }
  // The shell's core sets.
  app->router_->add_set(make_app_set({ctx.config.product_name, ctx.config.version, ctx.config.identifier}));
  app->router_->add_set(make_path_set(app->app_data_));
  app->router_->add_set(make_event_set(app));
  app->router_->add_set(make_window_set(app.get()));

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
  // Test builds warn that the dialog answer variables have no effect in a run that no driver
  // controls.
  if (!app->automation_)
    for (const char* name : {"VORLIN_TEST_DIALOG_ANSWER", "VORLIN_TEST_DIALOG_ANSWER_FILE"})
      if (std::getenv(name)) std::fprintf(stderr, "%s is ignored: the window is not driven by a test\n", name);
#endif

  // The bridge script goes into the top frame only, at document start, before any page script
  // runs. The handler is registered in the default script world with reply support.
  b.ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_user_script(app->invoke_key_, app->server_->origin(), app->server_->local_file_url("")).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(b.ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(b.ucm, kHandlerName, nullptr);
  g_signal_connect(b.ucm, "script-message-with-reply-received",
                   CB(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* app = static_cast<GtkShellApp*>(data);
                     Call call;
                     // A message that is not a string leaves call default-constructed, and the
                     // router still answers it.
                     if (jsc_value_is_string(value)) {
                       gchar* text = jsc_value_to_string(value);
                       call = parse_call_message(text);
                       g_free(text);
                     }
                     // Keep the reply until the command answers; answer on the
                     // main loop, where WebKit may be touched.
                     webkit_script_message_reply_ref(reply);
                     JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
                     // Shared by every copy of the respond callback. exchange(true) returns the
                     // previous value, so only the first answer is sent and later ones are
                     // dropped.
                     auto answered = std::make_shared<std::atomic<bool>>(false);
                     app->router_->invoke(std::move(call), [reply, jsc, answered](Answer a) {
                       if (answered->exchange(true)) return;
                       // For example, a success with value 5 becomes {"ok":true,"value":5}. a.json
                       // must be JSON text, since it is spliced in raw, and the bridge parses it.
                       std::string text = a.ok ? "{\"ok\":true,\"value\":" + a.json + "}"
                                               : "{\"ok\":false,\"error\":" + a.json + "}";
                       // The reply value is built and returned on the main loop, and the two
                       // references taken above are released there.
                       on_main([reply, jsc, text] {
                         JSCValue* v = jsc_value_new_string(jsc, text.c_str());
                         webkit_script_message_reply_return_value(reply, v);
                         g_object_unref(v);
                         webkit_script_message_reply_unref(reply);
                         g_object_unref(jsc);
                       });
                     });
                     // TRUE tells WebKit that a reply will follow.
                     return TRUE;
                   }),
                   app.get());

  // Create the windows once the loop runs, then the setup hook. A driver
  // that asks for the view first gets it made at once.
  app->start_ = std::make_shared<BuildState>(b);
  // High idle priority runs window creation as soon as the loop starts, ahead of ordinary idle
  // work.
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
                       // From this point the picker's test hooks may answer dialogs.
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
                                          // A driver may ask for the view before the idle callback
                                          // has run. start_windows creates the windows now, or
                                          // does nothing if they already exist. Null is returned
                                          // when no main window was created.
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

  // Blocks until gtk_main_quit, called by the last window's destroy handler or by
  // close_all_windows when no window is open.
  gtk_main();
  return 0;
}

}  // namespace vorlin::shell
