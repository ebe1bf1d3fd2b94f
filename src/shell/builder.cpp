/*
 * Collects the chosen command-set names, the window-state settings, the setup hook and the
 * own-command handler into one ShellParts through chained calls. run then builds, starts and runs
 * the application from them.
 */
#include <cstdio>

#include "shell/gtk_host.hpp"
#include "shell/shell_app.hpp"

namespace vorlin::shell {

struct Builder::Impl {
  ShellParts parts;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::log_set() {
  // Each set call appends its name, so calling it twice lists that set twice.
  impl_->parts.sets.push_back("log");
  return *this;
}
Builder& Builder::os_set() {
  impl_->parts.sets.push_back("os");
  return *this;
}
Builder& Builder::fs_set() {
  impl_->parts.sets.push_back("fs");
  return *this;
}
Builder& Builder::dialog_set() {
  impl_->parts.sets.push_back("dialog");
  return *this;
}
Builder& Builder::window_state(WindowStateSettings settings) {
  impl_->parts.window_state = std::move(settings);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->parts.setup = std::move(hook);
  return *this;
}
// A later call replaces both the handler and its names together.
Builder& Builder::invoke_handler(InvokeHandler handler, std::vector<std::string> names) {
  impl_->parts.invoke = std::move(handler);
  impl_->parts.own_commands = std::move(names);
  return *this;
}

int Builder::run(config::AppContext context) {
  // The host receives the app itself and is attached before start. A failed start prints the error
  // and exits with status 1; otherwise the status is 0 once run returns.
  auto app = std::make_shared<ShellApp>(std::move(context), impl_->parts);
  app->attach(std::make_unique<GtkHost>(*app));
  if (auto started = app->start(); !started) {
    std::fprintf(stderr, "running the application failed: %s\n", started.error().c_str());
    return 1;
  }
  app->run();
  return 0;
}

}  // namespace vorlin::shell
