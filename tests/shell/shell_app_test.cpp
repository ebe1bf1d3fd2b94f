// The application over a host that is not GTK: what it asks of a window
// system and what it does with what the host reports. A host for another
// platform has to give no more than this one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "config/app_config.hpp"
#include "shell/shell_app.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Ends each open and save request at once with no paths, as a cancelled dialog would; no test in
// this file picks a file.
class CancellingPicker final : public FilePicker {
 public:
  void open(const OpenOptions&, Picked done) override { done(std::nullopt); }
  void save(const SaveOptions&, Picked done) override { done(std::nullopt); }
};

// Draws nothing and records what the app asks of it in public fields (the setup, windows opened
// and closed, scripts run, whether quit was called), which the tests then read to see what the app
// did.
class FakeHost final : public Host {
 public:
  // The whole setup is kept so tests can inspect the origin, secret, bridge script and data folder
  // the app chose.
  Result<void> prepare(const HostSetup& s) override {
    setup = s;
    return {};
  }
  // Returns at once: the tests drive the app by calling its on_* hooks themselves instead of
  // through an event loop.
  void run() override {}
  void quit() override { quit_called = true; }
  // There is no separate main thread here: the work runs at once on whichever thread asked for it.
  void run_on_main(std::function<void()> f) override { f(); }
  void create_window(const WindowOptions& o) override { windows.push_back(o); }
  void close_window(const std::string& label) override { closed.push_back(label); }
  void evaluate_script(const std::string& label, const std::string& script) override {
    scripts.push_back({label, script});
  }
  // One 1600x900 monitor at the origin; the window-state test checks the fitted size and position
  // against these numbers.
  std::vector<ScreenArea> monitor_areas() const override { return {{0, 0, 1600, 900}}; }
  std::shared_ptr<FilePicker> file_picker() override { return std::make_shared<CancellingPicker>(); }
  // Every getter the capability grants: any host must give them all.
  std::vector<std::string> window_getters() const override {
    return {"title",        "inner_size",   "outer_size",       "inner_position", "outer_position", "scale_factor",
            "is_maximized", "is_minimized", "is_fullscreen",    "is_focused",     "is_decorated",   "is_resizable",
            "is_visible",   "is_enabled",   "is_always_on_top", "is_maximizable", "is_minimizable", "is_closable"};
  }
  // Any property of any label reads as "title of <label>", so a value seen by the page proves it
  // came from the host. This never reports a missing window, so the not-found answer for an
  // unknown label has to come from the app.
  std::optional<json> window_property(const std::string& label, const std::string&) const override {
    return json("title of " + label);
  }

  HostSetup setup;
  std::vector<WindowOptions> windows;
  std::vector<std::string> closed;
  std::vector<std::pair<std::string, std::string>> scripts;
  bool quit_called = false;
};

// Points XDG_DATA_HOME at a fresh temporary folder, so app data, the state file and the webview
// data folder all land there, and restores the variable afterwards. Each test calls start itself,
// since some prepare the app-data folder first.
class ShellAppTest : public ::testing::Test {
 protected:
  // Whether the variable existed at all is remembered, so TearDown can unset it instead of leaving
  // an empty value.
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_data_home = old;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_data_home)
      setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

  // Started over a fake host, with saved window states when given.
  void start(const std::optional<std::string>& saved_states = std::nullopt) {
    // Written under the name the state-saving test later reads back with load_window_states.
    if (saved_states) {
      fs::create_directories(app_data());
      vorlin::test::write_file(app_data() / ".window-state.json", *saved_states);
    }
    // The app is built from the command sets named here, the test's own command handler with the
    // list of its own commands, and default window-state settings.
    ShellParts parts;
    parts.sets = {"log", "os", "fs", "dialog"};
    // Own commands of the test: "held" answers when the test says so, "now"
    // before it returns, "racing" from another thread while it returns.
    parts.invoke = [this](const AppHandlePtr&, const std::string& name, const std::string& args, Respond respond) {
      if (name == "held") {
        held.push_back(std::move(respond));
      } else if (name == "now") {
        respond(Answer::value(json::parse(args)));
      } else if (name == "racing") {
        // Each racing call starts a thread kept in racers; it has to be joined, since destroying a
        // joinable std::thread terminates the program.
        racers.emplace_back([respond = std::move(respond), args] { respond(Answer::value(json::parse(args))); });
      } else {
        return false;
      }
      return true;
    };
    parts.own_commands = {"held", "now", "racing"};
    parts.window_state = WindowStateSettings{};
    // The host is attached after the app is made and before start; start has to succeed before
    // on_start, which opens the main window.
    app = std::make_shared<ShellApp>(config::build_app_context(), parts);
    // The app takes ownership of the host; the raw pointer kept in host stays usable while app
    // holds it.
    auto owned = std::make_unique<FakeHost>();
    host = owned.get();
    app->attach(std::move(owned));
    auto started = app->start();
    ASSERT_TRUE(started) << started.error();
    app->on_start();
    // The run's key is filled into the bridge script the host injects.
    std::smatch m;
    // The first quoted run of exactly 32 letters, digits, '_' or '-' in the script is taken as the
    // key; later messages send it, and a different key is refused.
    ASSERT_TRUE(std::regex_search(host->setup.bridge_script, m, std::regex("\"([A-Za-z0-9_-]{32})\"")));
    key = m[1];
  }

  // The app's folder under the temporary XDG_DATA_HOME.
  fs::path app_data() const { return home / "com.vorlintashmer.app"; }

  // The answer text the host hands back to the page for one message.
  std::string send(const std::string& window, const json& message, bool from_page = true) {
    // from_page tells whether the host saw the text come from the page itself; the app refuses
    // text where it is false.
    return app->on_message(window, message.dump(), from_page);
  }
  // Always goes to window "main" with the run's key, so only the command and its arguments vary.
  json call(const std::string& cmd, const json& args = json::object()) {
    return json::parse(send("main", {{"cmd", cmd}, {"args", args}, {"key", key}}));
  }

  vorlin::test::TempDir home;
  std::optional<std::string> old_data_home;
  std::shared_ptr<ShellApp> app;
  FakeHost* host = nullptr;
  std::string key;
  std::vector<Respond> held;
  std::vector<std::thread> racers;
};

TEST_F(ShellAppTest, TheHostIsToldHowToReachAndGuardThePage) {
  start();
  EXPECT_TRUE(host->setup.origin.starts_with("http://127.0.0.1:")) << host->setup.origin;
  EXPECT_TRUE(host->setup.local_files.starts_with(host->setup.origin + "/")) << host->setup.local_files;
  // The cookie name handed to the host is the page server's own constant, and the secret is not
  // empty.
  EXPECT_EQ(host->setup.secret_cookie, std::string(PageServer::kSecretCookie));
  EXPECT_FALSE(host->setup.secret.empty());
  // No "@VORLIN_" placeholder may be left unfilled in the injected script, and the script has to
  // name the origin.
  EXPECT_EQ(host->setup.bridge_script.find("@VORLIN_"), std::string::npos);
  EXPECT_NE(host->setup.bridge_script.find(host->setup.origin), std::string::npos);
  // The webview keeps its data in a "webview" folder inside the app's data folder.
  EXPECT_EQ(host->setup.data_dir, app_data() / "webview");
  ASSERT_EQ(host->windows.size(), 1u);
  EXPECT_EQ(host->windows[0].label, "main");
  EXPECT_GT(host->windows[0].width, 0);
  // A second start (a driver asking for the view) opens nothing more.
  app->on_start();
  EXPECT_EQ(host->windows.size(), 1u);
}

TEST_F(ShellAppTest, MessagesAreRoutedOnlyFromThePageWithItsKeyForTheirWindow) {
  start();
  const json name = {{"cmd", "plugin:app|name"}, {"args", json::object()}, {"key", key}};
  json wrong_key = name;
  wrong_key["key"] = "wrong";
  const std::string product = config::build_app_context().config.product_name;
  struct Case {
    std::string window;
    json message;
    bool from_page;
    json answer;
  } cases[] = {
      {"main", name, true, {{"ok", true}, {"value", product}}},
      {"main", name, false, {{"ok", false}, {"error", not_from_page_text()}}},
      {"main", wrong_key, true, {{"ok", false}, {"error", invalid_key_text("wrong")}}},
      // The host's label is the window the capability is checked for.
      {"other", name, true, {{"ok", false}, {"error", not_allowed_text("plugin:app|name")}}},
  };
  // Each refused case changes one thing from the allowed call: not from the page, a wrong key, or
  // another window label, which the capability does not grant.
  for (const auto& c : cases)
    EXPECT_EQ(json::parse(send(c.window, c.message, c.from_page)), c.answer) << c.window << " " << c.message;
  // Not even a text that is no message at all is read when it is not the page's.
  EXPECT_EQ(json::parse(send("main", "[[[[", false))["error"], not_from_page_text());
}

TEST_F(ShellAppTest, AnAppDataFolderOpenToOthersIsMadePrivateAtStart) {
  fs::create_directories(app_data());
  // 0755 leaves the folder readable by group and others; after start the mode must be exactly
  // owner read, write and execute.
  fs::permissions(app_data(), fs::perms(0755));
  start();
  EXPECT_EQ(fs::status(app_data()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(ShellAppTest, AnAnswerGivenLaterGoesToItsCallByScriptAndOnlyOnce) {
  start();
  // A call id of kCallIdLength lowercase 'a's is taken; the bad ids below show that empty, short,
  // uppercase 'A' and 'g' ids are not.
  const std::string id(kCallIdLength, 'a');
  auto message = [&](const std::string& cmd, const std::string& call, const json& args) {
    return json{{"cmd", cmd}, {"args", args}, {"key", key}, {"call", call}};
  };
  // Answered before the message returns: with the message, no script.
  EXPECT_EQ(json::parse(send("main", message("now", id, {{"n", 1}}))), json({{"ok", true}, {"value", {{"n", 1}}}}));
  // An answer given before send returns rides in the reply, so no script runs.
  EXPECT_TRUE(host->scripts.empty());

  // Still running: the message says so, and the answer comes by script,
  // its text a string literal the bridge parses.
  EXPECT_EQ(json::parse(send("main", message("held", id, {}))), json({{"later", true}}));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(host->scripts.empty());
  // The error text holds quotes, a newline and "</script>", so the script has to carry it escaped
  // inside a string literal.
  held[0](Answer::failure("it \"failed\"\n</script>"));
  held[0](Answer::value(1));  // a second answer of the same call is dropped
  ASSERT_EQ(host->scripts.size(), 1u);
  EXPECT_EQ(host->scripts[0].first, "main");
  const std::string& script = host->scripts[0].second;
  const std::string head = "window.__VORLIN__&&window.__VORLIN__.__answer(";
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
  // Wrapping the two arguments of __answer in brackets makes a JSON array: the call id, then the
  // answer as a string the bridge parses again.
  const json args = json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], id);
  ASSERT_TRUE(args[1].is_string());
  EXPECT_EQ(json::parse(args[1].get<std::string>()), json({{"ok", false}, {"error", "it \"failed\"\n</script>"}}));

  // Calls whose late answer has nowhere to go are dropped quietly: one
  // without the bridge's call id, and one whose window has gone.
  const std::string bad_ids[] = {"", "short", std::string(kCallIdLength, 'A'), std::string(kCallIdLength, 'g')};
  // Five more held calls: four with bad ids and one good one whose window is then closed, so held
  // has six entries.
  for (const auto& bad : bad_ids) send("main", message("held", bad, {}));
  send("main", message("held", id, {}));
  app->on_closed("main");
  // Answers 1 to 5 come after the close; the script count stays at the one from held[0].
  for (size_t i = 1; i < held.size(); ++i) held[i](Answer::value(i));
  EXPECT_EQ(host->scripts.size(), 1u);
}

TEST_F(ShellAppTest, AnAnswerRacingTheMessageIsDeliveredExactlyOnce) {
  start();
  // Each round the racer thread answers while send may still be inside the app; whichever side
  // wins, the answer has to arrive exactly once, in the reply or in one script.
  for (int i = 0; i < 200; ++i) {
    const size_t scripts_before = host->scripts.size();
    const json args = {{"i", i}};
    json reply = json::parse(
        send("main", {{"cmd", "racing"}, {"args", args}, {"key", key}, {"call", std::string(kCallIdLength, 'b')}}));
    // Joined before the script count is read, so a script the racer produced has already been
    // recorded.
    racers.back().join();
    if (reply.contains("later")) {
      ASSERT_EQ(host->scripts.size(), scripts_before + 1) << i;
      // The answer is dumped to JSON text and that text quoted again as a string literal in the
      // script, hence the double dump in the search.
      EXPECT_NE(host->scripts.back().second.find(json(json({{"ok", true}, {"value", args}}).dump()).dump()),
                std::string::npos);
    } else {
      EXPECT_EQ(reply, json({{"ok", true}, {"value", args}})) << i;
      EXPECT_EQ(host->scripts.size(), scripts_before) << i;
    }
  }
}

TEST_F(ShellAppTest, WindowGettersComeFromTheHost) {
  start();
  EXPECT_EQ(call("plugin:window|get_all_windows"), json({{"ok", true}, {"value", {"main"}}}));
  EXPECT_EQ(call("plugin:window|title"), json({{"ok", true}, {"value", "title of main"}}));
  // A "label" argument picks the window; one the app does not know gives "window not found".
  EXPECT_EQ(call("plugin:window|title", {{"label", "gone"}}), json({{"ok", false}, {"error", "window not found"}}));
}

TEST_F(ShellAppTest, PageListenersHearEmitsUntilTheirDocumentIsReplaced) {
  start();
  // 7 is the page's own handler id, which the delivered script passes to __deliver.
  auto listened = call("plugin:event|listen", {{"event", "job"}, {"handler", 7}});
  ASSERT_TRUE(listened["ok"]) << listened;
  app->emit("job", nlohmann::ordered_json{{"done", true}});
  ASSERT_EQ(host->scripts.size(), 1u);
  EXPECT_EQ(host->scripts[0].first, "main");
  EXPECT_NE(host->scripts[0].second.find("__deliver(7,{\"event\":\"job\""), std::string::npos)
      << host->scripts[0].second;
  EXPECT_NE(host->scripts[0].second.find("\"payload\":{\"done\":true}"), std::string::npos);
  // A new document in main drops its listeners, so the second emit runs no script.
  app->on_new_document("main");
  app->emit("job", nlohmann::ordered_json{{"done", true}});
  EXPECT_EQ(host->scripts.size(), 1u);
}

TEST_F(ShellAppTest, ADroppedFileJoinsTheLocalFileScopeAndReachesThePage) {
  start();
  // Listening to the drag-drop event makes the drop below produce a script.
  call("plugin:event|listen", {{"event", kDragDropEvent}, {"handler", 1}});
  const fs::path file = home / "dropped.mp4";
  vorlin::test::write_file(file, "x");
  // admits refuses the file before the drop; the drop alone adds it to the local-file scope.
  EXPECT_FALSE(app->local_file_scope()->admits(file));
  app->on_file_drag("main", FileDrag{FileDrag::Kind::Drop, {file}, 10, 20});
  EXPECT_TRUE(app->local_file_scope()->admits(file));
  ASSERT_EQ(host->scripts.size(), 1u);
  // The payload carries the dropped paths and the drop point 10,20 as x and y.
  const json expected = {{"paths", {file.string()}}, {"position", {{"x", 10}, {"y", 20}}}};
  EXPECT_NE(host->scripts[0].second.find("\"payload\":" + expected.dump()), std::string::npos)
      << host->scripts[0].second;
}

TEST_F(ShellAppTest, TheSavedStateIsFittedAndTheLastGeometrySavedWhenTheWindowCloses) {
  start(R"({"main":{"width":100000,"height":100000,"x":5,"y":5,"maximized":false,"visible":true,)"
        R"("decorated":true,"fullscreen":false}})");
  // The saved 100000 x 100000 state at 5,5 has to be fitted inside the single 1600x900 monitor.
  ASSERT_EQ(host->windows.size(), 1u);
  const auto& opened = host->windows[0];
  EXPECT_LE(opened.width, 1600);
  EXPECT_LE(opened.height, 900);
  ASSERT_TRUE(opened.x && opened.y);
  EXPECT_GE(*opened.x, 0);
  EXPECT_LE(*opened.x + opened.width, 1600);

  // Saved flags follow WindowState order (maximized, visible, decorated, fullscreen); size and
  // position come from on_geometry, two flags from on_flags, and the rest stay true.
  app->on_geometry("main", 1200, 800, 40, 30);
  app->on_flags("main", true, false);
  // Closing main quits the host, forgets the window and writes the state file with the last
  // geometry.
  app->on_closed("main");
  EXPECT_TRUE(host->quit_called);
  EXPECT_EQ(app->get_window("main"), nullptr);
  auto saved = load_window_states(app_data() / ".window-state.json");
  ASSERT_TRUE(saved.count("main"));
  EXPECT_EQ(saved["main"], (WindowState{1200, 800, 40, 30, true, true, true, false}));
}

TEST_F(ShellAppTest, AQuitRequestClosesEveryWindowThroughTheHost) {
  start();
  // The app asks the host to close each window and does not quit itself; the fake host never
  // reports those closes back, so quit is not called.
  app->on_quit_requested();
  EXPECT_EQ(host->closed, std::vector<std::string>{"main"});
  EXPECT_FALSE(host->quit_called);
}

}  // namespace
}  // namespace vorlin::shell
