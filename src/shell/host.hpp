#pragma once
// What the shell's application needs of the window system: work run on the
// main thread and scripts evaluated in a window's page. The GTK host gives
// them over GTK and WebKit; the windows are made and the page's messages
// received by the web view's own files.

#include <functional>
#include <memory>
#include <string>

namespace vorlin::shell {

class Host {
 public:
  virtual ~Host() = default;
  // Runs `f` on the main thread: at once when called there, else queued.
  virtual void run_on_main(std::function<void()> f) = 0;
  // Evaluates `script` in the page of the window `label`, on the main thread;
  // nothing when the window or its page is gone.
  virtual void evaluate_script(const std::string& label, const std::string& script) = 0;
};

class GtkShellApp;
std::unique_ptr<Host> make_gtk_host(GtkShellApp& app);

}  // namespace vorlin::shell
