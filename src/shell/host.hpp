#pragma once
// What the shell's application needs of a window system, and what it hears
// back: the one seam between the application (shell_app, free of any
// toolkit) and a platform's windows and web views. The GTK host
// (gtk_host.hpp) is the one built here; a host for another platform would
// sit beside it and implement the same two classes' contract.
//
// Threads: every Host call but run_on_main is made on the main thread, and
// every HostEvents call comes on it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "lib/common/result.hpp"
#include "shell/command_sets.hpp"
#include "shell/window_state.hpp"

namespace vorlin::shell {

// Fixed for the run, before any window: how the page is reached and guarded.
struct HostSetup {
  // Injected into each window's top frame at document start, before any of
  // the page's own scripts.
  std::string bridge_script;
  // The page's own origin ("http://127.0.0.1:PORT"); the first load goes to
  // origin + "/" and no navigation may leave it.
  std::string origin;
  // The local-file route (origin + route): never a document of the window.
  std::string local_files;
  // The run's secret, handed to the view as this cookie (host 127.0.0.1,
  // HttpOnly, same-site strict) before its first request.
  std::string secret_cookie, secret;
  // Where the view keeps its storage (the page's local storage), made
  // private already; empty: nothing kept beyond the run. Its cache goes to
  // the user's cache folder under `identifier`.
  std::filesystem::path data_dir;
  std::string identifier;
  // Named to a test driver that takes control of the view.
  std::string product_name;
  config::SemVer version;
};

// One window to open, its page loaded at once.
struct WindowOptions {
  std::string label, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  std::optional<int> x, y;  // where to place it; the system's choice when absent
  bool resizable = true, closable = true, decorated = true, always_on_top = false, skip_taskbar = false,
       focusable = true, maximized = false, fullscreen = false;
  bool drag_drop = true;               // file lists dropped from other programs reach the page
  config::Rgba background;             // painted until the page paints
  const config::Icon* icon = nullptr;  // none: the system's
};

// A drag of files from another program over a window's page.
struct FileDrag {
  enum class Kind { Enter, Over, Drop, Leave } kind = Kind::Over;
  std::vector<std::filesystem::path> paths;  // Enter and Drop only
  int x = 0, y = 0;                          // the pointer, in the view
};

class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // The main loop runs (or a driver asks for the first view): open the
  // windows. Called again, it does nothing.
  virtual void on_start() = 0;
  // A message of the bridge. `from_page` tells whether the window showed the
  // page's own document (the host knows no more of the sender; the bridge
  // script itself runs in the top frame only and holds the key). Returns the
  // message's answer text, which the host gives back at once: nothing of
  // the message is kept once this returns. A command that answers later has
  // its answer delivered by evaluate_script.
  virtual std::string on_message(const std::string& window, std::string_view text, bool from_page) = 0;
  // The window's view committed a new document: the old one's listeners go.
  virtual void on_new_document(const std::string& window) = 0;
  // The window's normal (not maximized, full-screen or minimized) size and
  // position, and its flags, as they change.
  virtual void on_geometry(const std::string& window, int width, int height, int x, int y) = 0;
  virtual void on_flags(const std::string& window, bool maximized, bool fullscreen) = 0;
  virtual void on_file_drag(const std::string& window, FileDrag drag) = 0;
  // The window is being destroyed; it is gone from the host once this returns.
  virtual void on_closed(const std::string& window) = 0;
  // The system asks the program to end (a logout, a service manager, Ctrl+C).
  virtual void on_quit_requested() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Once, before any window; fails with the reason.
  virtual Result<void> prepare(const HostSetup& setup) = 0;
  // Runs the main loop on the calling thread until quit; on_start comes
  // from it.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs `f` on the main thread: at once when called there, else queued.
  // Any thread.
  virtual void run_on_main(std::function<void()> f) = 0;

  virtual void create_window(const WindowOptions& options) = 0;
  // As the window's close button would.
  virtual void close_window(const std::string& label) = 0;
  // Evaluates `script` in the page of the window `label`; nothing when the
  // window or its page is gone.
  virtual void evaluate_script(const std::string& label, const std::string& script) = 0;

  // Each monitor's work area.
  virtual std::vector<ScreenArea> monitor_areas() const = 0;
  // The system's file dialogs, parented to the main window.
  virtual std::shared_ptr<FilePicker> file_picker() = 0;
  // The window getters the page may call ("title", "inner_size", ...), and
  // one of them read of a window; nothing when the window is gone.
  virtual std::vector<std::string> window_getters() const = 0;
  virtual std::optional<nlohmann::json> window_property(const std::string& label, const std::string& getter) const = 0;
};

}  // namespace vorlin::shell
