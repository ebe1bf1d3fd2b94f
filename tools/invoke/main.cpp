// vorlintashmer-invoke NAME ['JSON']
//
// Runs one command through the program's own command handler, with the
// shipped ffmpeg beside this executable and a headless stand-in for the
// window "main". Each event the command emits is printed on standard error
// as "EVENT NAME PAYLOAD"; the answer's JSON goes to standard output as its
// last line (the video argument builder writes its one diagnostic line to
// standard output too, before the answer).
// Exit status: 0 for a success, 1 for a failure (the error's JSON string),
// 2 for wrong usage, 128 + the signal after SIGTERM or SIGINT.

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "lib/commands/dispatch.hpp"
#include "lib/app/in_process_app.hpp"
#include "platform/quit_signals.hpp"

int main(int argc, char** argv) {
  using namespace vorlin;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "vorlintashmer-invoke") << " NAME ['JSON']\n";
    return 2;
  }
  const std::string name = argv[1];
  const std::string args = argc == 3 ? argv[2] : "{}";

  auto app = std::make_shared<app::InProcessApp>();
  app->add_window("main");
  // SIGTERM and SIGINT end the tool the way closing the window ends the
  // program: the window's listeners kill the running job's ffmpeg first.
  platform::handle_quit_signals([app](int sig) {
    app->destroy_window("main");
    std::fflush(stderr);
    std::_Exit(128 + sig);
  });
  app->set_observer([](const app::EmittedEvent& e) {
    // One line per event; the payload is compact JSON.
    std::string line =
        "EVENT " + e.name + " " + e.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });

  std::promise<commands::Answer> answered;
  auto result = answered.get_future();
  commands::invoke_command(app, name, args, [&answered](commands::Answer a) { answered.set_value(std::move(a)); });
  const commands::Answer answer = result.get();

  std::cout << answer.json << '\n' << std::flush;
  std::fflush(stdout);
  // The task pool still runs; leave without waiting for its threads.
  std::_Exit(answer.ok ? 0 : 1);
}
