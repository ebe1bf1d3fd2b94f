// The process entry and start-up: the shell with its command
// sets and setup hook, the application context built on a thread of its
// own, and the window event loop on the main thread.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"
#include "lib/commands/dispatch.hpp"
#include "shell/shell.hpp"

namespace vorlin {

namespace fs = std::filesystem;

namespace {

// The context thread's name as the system shows it (at most 15 bytes here).
constexpr const char* kContextThreadName = "create context";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Nothing is kept: the commands resolve their folders again when they need them.
Result<void> on_setup(shell::App& app) {
  auto scope = app.fs_scope();
  if (!scope) {
    std::fprintf(stderr, "the file-access scope was used before its command set was registered\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto cache = app::cache_folder(app.identifier());
  if (!cache) return err("unknown path");
  scope->allow_directory(cache->parent_path(), /*recursive=*/true);
  if (auto ec = platform::create_private_directories(*cache)) return err(platform::os_error_text(ec.value()));
  return {};
}

bool own_command(const shell::AppHandlePtr& app, const std::string& name, const std::string& args,
                 shell::Respond respond) {
  commands::Invocation inv{name, commands::parse_args_text(args), [respond](commands::Answer a) {
                             respond(shell::Answer{a.ok, std::move(a.json)});
                           }};
  return commands::command_invoke_handler(app, inv);
}

std::vector<std::string> own_command_names() {
  std::vector<std::string> names;
  for (auto name : commands::command_names()) names.emplace_back(name);
  return names;
}

}  // namespace

// The body of the context thread: the builder, once, and nothing else.
config::AppContext run_context_thread() { return config::build_app_context(); }

namespace {

struct ContextOutcome {
  std::optional<config::AppContext> context;
  std::exception_ptr failure;
};

void run_context(ContextOutcome* outcome) {
  try {
#if VORLIN_TEST_START_HOOKS
    // Only in the test build of the program (never the one a user runs):
    // makes the builder fail, to show how start-up ends then.
    if (const char* v = std::getenv("VORLIN_TEST_CONTEXT_THROW"); v && std::string_view(v) == "1")
      throw std::runtime_error("context builder failed on request of the test run");
#endif
    outcome->context.emplace(run_context_thread());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
    outcome->failure = std::current_exception();
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed: unknown exception\n", kContextThreadName);
    outcome->failure = std::current_exception();
  }
}

}  // namespace

int run_application() {
  shell::Builder builder;
  builder.log_set()
      .os_set()
      .fs_set()
      .dialog_set()
      .window_state(shell::WindowStateSettings{})
      .setup(on_setup)
      .invoke_handler(own_command, own_command_names());

  ContextOutcome outcome;
  if (auto ran =
          platform::run_thread_and_wait(kContextThreadName, kContextThreadStack, [&outcome] { run_context(&outcome); });
      !ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().c_str());
    return 101;
  }
  if (outcome.failure || !outcome.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  // The shell has written why it could not run; a failed run ends like a
  // failed start-up.
  int code = builder.run(std::move(*outcome.context));
  return code == 0 ? 0 : 101;
}

int run_and_exit() {
  int code = run_application();
  // Tasks still running on the shell's pool are not waited for.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace vorlin

int main() { return vorlin::run_and_exit(); }
