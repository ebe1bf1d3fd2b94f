/*
 * Unit tests for the pieces under the shell app: the main window's capability table, its scope
 * resolution and glob matching, the fixed app context, path scopes, window-state files and monitor
 * fitting, the call router, and the command sets each run alone. A set is driven through run_set,
 * which hands a PluginCall to its invoke and records the answer through a Respond callback. Router
 * tests do the same through Router::invoke with a fixed key. Most checks compare exact JSON values
 * or exact refusal texts.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.hpp"
#include "config/capability.hpp"
#include "shell/bridge.hpp"
#include "shell/command_sets.hpp"
#include "shell/scope.hpp"
#include "shell/window_state.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The table holds 97 grants, each for local origin and window main.
TEST(Capability, AllowedTableHasTheGrantedCommandsPerSet) {
  auto cap = config::main_window_capability();
  EXPECT_EQ(cap.allowed_commands.size(), 97u);
  std::map<std::string, int> per_set;
  for (const auto& [key, entries] : cap.allowed_commands) {
    EXPECT_EQ(key.origin, config::OriginKind::Local);
    // Keys have the form "plugin:<set>|<command>"; substr(7, ...) skips the seven characters of
    // "plugin:" and stops at '|', so "plugin:fs|read_dir" counts for "fs". The expected counts add
    // to 97, matching the table size.
    auto set = key.key.substr(7, key.key.find('|') - 7);
    ++per_set[set];
    for (const auto& e : entries) EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
  }
  std::map<std::string, int> expected{{"app", 7},       {"dialog", 5}, {"event", 4}, {"fs", 9},
                                      {"log", 1},       {"menu", 22},  {"os", 1},    {"path", 8},
                                      {"resources", 1}, {"shell", 2},  {"tray", 11}, {"window", 26}};
  EXPECT_EQ(per_set, expected);
  EXPECT_TRUE(cap.denied_commands.empty());
  // Own commands are not checked against the capability, as the router test with window "other"
  // shows.
  EXPECT_FALSE(cap.app_commands_checked);
  // These two commands are granted twice, so each has two entries.
  EXPECT_EQ(cap.allowed_commands.at({"plugin:dialog|open", config::OriginKind::Local}).size(), 2u);
  EXPECT_EQ(cap.allowed_commands.at({"plugin:fs|read_file", config::OriginKind::Local}).size(), 2u);
}

TEST(Capability, ScopesAndTheirResolution) {
  auto cap = config::main_window_capability();
  // The first allow entry of command scope 1 is compared as a whole JSON object.
  EXPECT_EQ(cap.command_scopes.at(1).allow.at(0),
            (json{{"args", false}, {"cmd", ""}, {"name", "./bin/ffmpeg"}, {"sidecar", true}}));
  // read_dir: its own scope 3, then the three global fs entries.
  auto s = cap.resolve("plugin:fs|read_dir", "main", "main");
  ASSERT_TRUE(s);
  std::vector<json> want{json{{"path", "$APPDATA/**"}}, json{{"path", "$APPDATA/**"}}, json{{"path", "$APPDATA/**"}},
                         json{{"path", "$APPDATA/*"}}};
  // Entries are not merged: equal ones appear once for each grant they come from.
  EXPECT_EQ(s->allow, want);
  EXPECT_TRUE(s->deny.empty());
  // Unscoped and not allowed.
  auto open = cap.resolve("plugin:dialog|open", "main", "main");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->allow.empty());
  // An ungranted command resolves to nothing, and so does a granted one asked for by a window the
  // grant does not name.
  EXPECT_FALSE(cap.resolve("plugin:window|set_title", "main", "main"));
  EXPECT_FALSE(cap.resolve("plugin:fs|write_file", "main", "main"));
  EXPECT_FALSE(cap.resolve("plugin:os|platform", "other", "other"));
}

TEST(Capability, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true}, {"main", "main2", false}, {"m*", "main", true},     {"*n", "main", true},
               {"m?in", "main", true}, {"*", "", true},          {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}};
  // '*' matches any run of characters including none, '?' exactly one, and the whole text has to
  // match, so "main2" fails against "main".
  for (const auto& c : cases) EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(AppConfig, ContextHoldsTheFixedValues) {
  auto ctx = config::build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Vorlintashmer");
  EXPECT_EQ(ctx.config.identifier, "com.vorlintashmer.app");
  EXPECT_EQ(ctx.config.version, "1.0.1");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 0u);
  EXPECT_EQ(ctx.package.version.patch, 1u);
  EXPECT_EQ(ctx.package.description, "Compress any video into a tiny size.");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Vorlintashmer");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 992);
  EXPECT_EQ(w->min_width, 1080);
  EXPECT_EQ(w->min_height, 800);
  EXPECT_EQ(w->background_color.r, 0x0f);
  EXPECT_EQ(w->background_color.g, 0x17);
  EXPECT_EQ(w->background_color.b, 0x2a);
  EXPECT_EQ(ctx.config.security.csp,
            "default-src 'self'; img-src 'self' asset: $ORIGIN blob: data:; style-src 'unsafe-inline' 'self'; "
            "connect-src 'self' ipc: $ORIGIN");
  EXPECT_EQ(ctx.config.security.exempt_directives, std::vector<std::string>{"style-src"});
  EXPECT_EQ(ctx.config.external_programs, std::vector<std::string>{"./bin/vorlintashmer_ffmpeg"});
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_NE(ctx.assets, nullptr);
  // A version with only two parts makes parse_version throw std::invalid_argument.
  EXPECT_THROW(config::parse_version("1.0"), std::invalid_argument);
}

TEST(PathScope, PatternsAdmitWhatTheySay) {
  PathScope scope;
  PathScope::Pattern p;
  ASSERT_TRUE(PathScope::parse("$APPDATA/**", "/data/app", p));
  scope.allow(p);
  scope.allow_file("/home/u/a.mp4");
  scope.allow_directory("/home/u/batch", /*recursive=*/false);
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/data/app", true},
      {"/data/app/assets/x.png", true},
      {"/data/app/a/b/c", true},
      {"/data/application", false},
      {"/data/app/../etc/passwd", false},
      {"/home/u/a.mp4", true},
      {"/home/u/b.mp4", false},
      {"/home/u/batch", true},
      {"/home/u/batch/v.mp4", true},
      {"/home/u/batch/sub/v.mp4", false},
      {"relative/x", false},
      {"/data/app/./assets", true},
  };
  // Matching is by path parts, not by text, so "/data/application" is outside "/data/app"; "." is
  // passed over, but a ".." that climbs out and a relative path are refused.
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  // A recursive deny wins over the allow that covers the same place.
  scope.deny({"/data/app/secret", PathScope::Kind::Recursive});
  EXPECT_FALSE(scope.allows("/data/app/secret/k"));
  EXPECT_FALSE(PathScope::parse("relative/**", "/data/app", p));
}

// The local-file route also checks where a file really lies; a folder
// allowed through a linked path must still admit its files there.
TEST(PathScope, AFolderAllowedThroughALinkAdmitsItsRealLocation) {
  test::TempDir dir;
  fs::create_directories(dir / "real" / "app" / "assets");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  // canonical follows the link, so real names the folder the link points to.
  const fs::path real = fs::canonical(dir / "real");
  PathScope scope;
  PathScope::Pattern p;
  // The folder is allowed through the link, yet files under the real path are admitted, and a
  // sibling of the allowed folder or another folder is not.
  ASSERT_TRUE(PathScope::parse("$APPDATA/**", dir / "linked" / "app", p));
  scope.allow(p);
  EXPECT_TRUE(scope.allows(dir / "linked" / "app" / "assets" / "x.png"));
  EXPECT_TRUE(scope.allows(real / "app" / "assets" / "x.png"));
  EXPECT_FALSE(scope.allows(real / "other.png"));
  EXPECT_FALSE(scope.allows(fs::canonical(dir / "elsewhere") / "x.png"));
}

TEST(WindowState, RoundTripsAllSixStates) {
  test::TempDir dir;
  auto file = dir / kWindowStateFile;
  // Fields in order: width, height, x, y, maximized, visible, decorated, fullscreen; a negative y
  // is kept as it is.
  WindowStates states{{"main", WindowState{1111, 888, 12, -4, true, true, false, true}}};
  ASSERT_TRUE(save_window_states(file, states).ok());
  EXPECT_EQ(load_window_states(file), states);
  auto doc = json::parse(test::read_file(file));
  for (const char* key : {"width", "height", "x", "y", "maximized", "visible", "decorated", "fullscreen"})
    EXPECT_TRUE(doc["main"].contains(key)) << key;
}

TEST(WindowState, MissingOrBrokenFileGivesNoState) {
  test::TempDir dir;
  EXPECT_TRUE(load_window_states(dir / "none.json").empty());
  test::write_file(dir / "broken.json", "{\"main\": {\"width\": ");
  EXPECT_TRUE(load_window_states(dir / "broken.json").empty());
  // Saving fails when the parent folders do not exist; they are not created.
  EXPECT_FALSE(save_window_states(dir / "no" / "such" / "f.json", {}).ok());
}

TEST(WindowState, ASavedStateIsFittedToTheMonitors) {
  // Two monitors side by side: 1920x1200 at the origin and 1280x1024 starting at x=1920.
  const std::vector<ScreenArea> two = {{0, 0, 1920, 1200}, {1920, 0, 1280, 1024}};
  auto state = [](int w, int h, int x, int y) {
    WindowState s;
    s.width = w, s.height = h, s.x = x, s.y = y;
    return s;
  };
  struct Case {
    const char* what;
    WindowState saved;
    int w, h, x, y;
    bool on_screen;
  } cases[] = {
      {"fits as it is", state(1200, 900, 100, 50), 1200, 900, 100, 50, true},
      {"huge", state(100'000, 100'000, 0, 0), 1920, 1200, 0, 0, true},
      {"huge, far down the first monitor", state(100'000, 100'000, 500, 900), 1920, 1200, 0, 0, true},
      {"hangs over the right edge", state(1200, 900, 1000, 100), 1200, 900, 720, 100, true},
      {"mostly on the second monitor", state(1500, 1100, 2000, 50), 1280, 1024, 1920, 0, true},
      {"below the minimum", state(300, 200, 10, 10), 1080, 800, 10, 10, true},
      {"on no monitor", state(1200, 900, 9000, 9000), 1200, 900, 9000, 9000, false},
      {"huge on no monitor", state(50'000, 50'000, 90'000, 90'000), 1920, 1200, 90'000, 90'000, false},
  };
  // Worked cases: 1200 wide at x=1000 ends at 2200, past 1920, so it moves to x=720; 1500x1100 at
  // x=2000 is cut to the second monitor, 1280x1024 at its corner 1920,0; 300x200 is raised to the
  // 1080x800 minimum. On no monitor the position stays and on_screen is false, though a huge size
  // still shrinks to 1920x1200.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fitted = fit_to_monitors(c.saved, two, 1080, 800);
    EXPECT_EQ(fitted.on_screen, c.on_screen);
    EXPECT_EQ(fitted.state.width, c.w);
    EXPECT_EQ(fitted.state.height, c.h);
    EXPECT_EQ(fitted.state.x, c.x);
    EXPECT_EQ(fitted.state.y, c.y);
  }
  // A monitor smaller than the minimum: the minimum holds.
  auto small = fit_to_monitors(state(2000, 2000, 0, 0), {{0, 0, 1024, 768}}, 1080, 800);
  EXPECT_EQ(small.state.width, 1080);
  EXPECT_EQ(small.state.height, 800);
}

// ---- the call route -------------------------------------------------------------

struct Recorded {
  // Keeps the last answer given. The callback captures this, so Recorded has to outlive every use
  // of it; callers here read the answer right after invoke returns.
  std::optional<Answer> answer;
  Respond respond() {
    return [this](Answer a) { answer = std::move(a); };
  }
};

// A failure carries its error as a JSON string in json, so it is parsed and then taken as text.
std::string error_of(const Answer& a) { return json::parse(a.json).get<std::string>(); }

class RouterTest : public ::testing::Test {
 protected:
  config::ResolvedCapability cap = config::main_window_capability();
  std::vector<std::string> own_calls;
  // The own-command handler takes only get_available_video_encoders, records its name and
  // arguments and answers "[]"; any other name returns false and goes on through the router.
  Router router{"right-key", cap, [this](const std::string& name, const std::string& args, Respond r) {
                  if (name != "get_available_video_encoders") return false;
                  own_calls.push_back(name + " " + args);
                  r(Answer{true, "[]"});
                  return true;
                }};
  // Only the os set is registered, so granted commands of other sets have no set to run them.
  void SetUp() override { router.add_set(make_os_set()); }
  Answer call(std::string cmd, std::string key = "right-key", std::string window = "main") {
    Recorded rec;
    // Every call carries args {"a":1} and passes the same label for both window fields of Call.
    router.invoke(Call{std::move(cmd), "{\"a\":1}", std::move(key), window, window}, rec.respond());
    EXPECT_TRUE(rec.answer.has_value());
    return rec.answer.value_or(Answer{});
  }
};

TEST_F(RouterTest, RefusalTexts) {
  struct Case {
    const char* cmd;
    const char* key;
    const char* window;
    const char* text;
  } cases[] = {
      {"plugin:os|platform", "wrong", "main", "invalid invoke key: received wrong\n"},
      {"plugin:window|set_title", "right-key", "main", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:os|platform", "right-key", "other", "Command plugin:os|platform not allowed by ACL"},
      {"plugin:shell|execute", "right-key", "main", "plugin shell not found"},
      {"plugin:menu|new", "right-key", "main", "plugin menu not found"},
      {"no_such_command", "right-key", "main", "Command no_such_command not found"},
  };
  // Checks run key first, then the capability, then whether the set is registered: shell and menu
  // are granted but not added, and a name with no "plugin:" prefix that no handler takes is not
  // found. The key refusal text ends in a newline.
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.key, c.window);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(error_of(a), c.text) << c.cmd;
  }
  // No refused call reached the own-command handler.
  EXPECT_TRUE(own_calls.empty());
}

// A message nested 100,000 deep is read without recursion and refused: by
// its key when that is wrong, else for its depth; the program lives.
TEST_F(RouterTest, DeepMessagesAreRefusedKeyFirst) {
  // Builds an args object whose "a" holds levels opening brackets followed by as many closing
  // ones.
  auto deep = [](const std::string& key, int levels) {
    return R"({"cmd":"plugin:os|platform","key":")" + key + R"(","args":{"a":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  struct Case {
    std::string what, message;
    bool ok;
    std::string error;
  } cases[] = {
      {"wrong key, deep", deep("wrong", 100'000), false, "invalid invoke key: received wrong\n"},
      {"right key, deep", deep("right-key", 100'000), false, "arguments nested deeper than 64 levels"},
      {"right key, just too deep", deep("right-key", kMaxArgumentDepth), false,
       "arguments nested deeper than 64 levels"},
      {"right key, at the limit", deep("right-key", kMaxArgumentDepth - 1), true, ""},
      {"not an object", "[[[[", false, "invalid invoke key: received \n"},
  };
  // The limit lies between kMaxArgumentDepth-1 brackets, accepted, and kMaxArgumentDepth, refused.
  // "[[[[" is no object, so it has no key and the refusal shows an empty received value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call parsed = parse_call_message(c.message);
    Recorded rec;
    router.invoke(std::move(parsed), rec.respond());
    ASSERT_TRUE(rec.answer.has_value());
    EXPECT_EQ(rec.answer->ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(error_of(*rec.answer), c.error);
    }
  }
  Call plain = parse_call_message(R"({"cmd":"x","key":"k","args":{"a":[1,{"b":2}]}})");
  EXPECT_EQ(plain.cmd, "x");
  EXPECT_EQ(plain.key, "k");
  // args_json holds the "args" member as JSON text, here in compact form.
  EXPECT_EQ(plain.args_json, R"({"a":[1,{"b":2}]})");
  // too_deep is set while parsing and read by the router, which refuses the call after checking
  // the key.
  EXPECT_FALSE(plain.too_deep);
}

TEST_F(RouterTest, OwnCommandsAndAllowedSetsAnswer) {
  auto own = call("get_available_video_encoders");
  EXPECT_TRUE(own.ok);
  EXPECT_EQ(own.json, "[]");
  // The handler gets the bare command name and the args text as sent.
  EXPECT_EQ(own_calls, std::vector<std::string>{"get_available_video_encoders {\"a\":1}"});
  // Own commands never pass the capability, whatever the window.
  EXPECT_TRUE(call("get_available_video_encoders", "right-key", "other").ok);
  auto os = call("plugin:os|platform");
  EXPECT_TRUE(os.ok);
  // The os set answers platform with "linux" as a JSON string.
  EXPECT_EQ(os.json, "\"linux\"");
}

// ---- the command sets ---------------------------------------------------------------

Answer run_set(CommandSet& set, const std::string& command, json args, config::CommandScopes scopes = {}) {
  Recorded rec;
  // The command is the set's own name without the "plugin:<set>|" prefix, and the call always
  // comes from window "main".
  set.invoke(PluginCall{command, std::move(args), std::move(scopes), "main"}, rec.respond());
  EXPECT_TRUE(rec.answer.has_value());
  return rec.answer.value_or(Answer{});
}

TEST(FsSet, ReadDirListsOnlyWithinTheScope) {
  test::TempDir dir;
  fs::path app_data = dir / "appdata";
  fs::create_directories(app_data / "assets");
  test::write_file(app_data / "a.txt", "x");
  fs::create_directories(dir / "outside" / "sub");
  test::write_file(dir / "outside" / "v.mp4", "v");

  auto scope = std::make_shared<PathScope>();
  auto set = make_fs_set(scope, app_data);
  auto cap = config::main_window_capability();
  // The fs scopes come from the real capability, with $APPDATA standing for the app_data folder
  // handed to make_fs_set.
  auto scopes = *cap.resolve("plugin:fs|read_dir", "main", "main");

  auto inside = run_set(*set, "read_dir", json{{"path", app_data.string()}}, scopes);
  ASSERT_TRUE(inside.ok) << inside.json;
  // Each entry gives its name and three kind flags; array order counts in this comparison.
  EXPECT_EQ(json::parse(inside.json),
            json::parse(R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false},
                            {"name":"assets","isDirectory":true,"isFile":false,"isSymlink":false}])"));

  auto outside = (dir / "outside").string();
  auto refused = run_set(*set, "read_dir", json{{"path", outside}}, scopes);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(error_of(refused), "forbidden path: " + outside);
  // A path with ".." that climbs out of the app-data folder is refused as well.
  auto climbing = run_set(*set, "read_dir", json{{"path", (app_data / ".." / "outside").string()}}, scopes);
  EXPECT_FALSE(climbing.ok);

  // Once the folder is picked it lists; its sub-folders still do not.
  scope->allow_directory(dir / "outside", false);
  auto listed = run_set(*set, "read_dir", json{{"path", outside}}, scopes);
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(json::parse(listed.json).size(), 2u);
  EXPECT_TRUE(run_set(*set, "read_dir", json{{"path", (dir / "outside" / "sub").string()}}, scopes).ok);
  EXPECT_FALSE(run_set(*set, "read_dir", json{{"path", (dir / "outside" / "sub" / "x").string()}}, scopes).ok);

  // A link inside the app-data folder does not lead the listing out of the
  // scope, as it does not lead the local-file route out.
  fs::create_directories(dir / "elsewhere");
  // The link lies inside app_data but points to elsewhere; read_dir refuses it, naming the link
  // path in the error.
  fs::create_directory_symlink(dir / "elsewhere", app_data / "linked");
  auto linked = run_set(*set, "read_dir", json{{"path", (app_data / "linked").string()}}, scopes);
  EXPECT_FALSE(linked.ok);
  EXPECT_EQ(error_of(linked), "forbidden path: " + (app_data / "linked").string());
  PathScope local;
  local.allow_directory(app_data, true);
  // admits looks at where the link leads, so it refuses the link while a plain file in the same
  // folder is admitted.
  EXPECT_FALSE(local.admits(app_data / "linked"));
  EXPECT_TRUE(local.admits(app_data / "a.txt"));

  auto missing = run_set(*set, "read_dir", json{{"path", (app_data / "gone").string()}}, scopes);
  EXPECT_FALSE(missing.ok);
  // A missing folder inside the scope gives the operating system's text with error number 2.
  EXPECT_EQ(error_of(missing), "No such file or directory (os error 2)");
}

// The window system's dialog stands in for the user with a fixed answer.
class AnsweringPicker : public FilePicker {
 public:
  // answer is what open and save hand back; last_open keeps the options of the latest open for the
  // test to check.
  std::optional<std::vector<fs::path>> answer;
  OpenOptions last_open;
  void open(const OpenOptions& o, Picked done) override {
    last_open = o;
    done(answer);
  }
  void save(const SaveOptions&, Picked done) override { done(answer); }
};

TEST(DialogSet, PicksWidenTheScopes) {
  auto picker = std::make_shared<AnsweringPicker>();
  auto fs_scope = std::make_shared<PathScope>();
  auto local = std::make_shared<PathScope>();
  auto set = make_dialog_set(picker, fs_scope, local);

  picker->answer = std::vector<fs::path>{"/videos/batch"};
  // A single pick comes back as one JSON string and is added to both scopes: a folder opened
  // without "recursive" admits only its direct children.
  auto folder = run_set(*set, "open", json{{"options", {{"directory", true}, {"title", "Select folder"}}}});
  ASSERT_TRUE(folder.ok);
  EXPECT_EQ(folder.json, "\"/videos/batch\"");
  EXPECT_TRUE(picker->last_open.directory);
  EXPECT_EQ(picker->last_open.title, "Select folder");
  EXPECT_TRUE(fs_scope->allows("/videos/batch/a.mp4"));
  // The page may show what it may list, and no more.
  EXPECT_FALSE(fs_scope->allows("/videos/batch/sub/a.mp4"));
  EXPECT_TRUE(local->allows("/videos/batch/a.mp4"));
  EXPECT_FALSE(local->allows("/videos/batch/sub/a.mp4"));
  picker->answer = std::vector<fs::path>{"/videos/tree"};
  ASSERT_TRUE(run_set(*set, "open", json{{"options", {{"directory", true}, {"recursive", true}}}}).ok);
  EXPECT_TRUE(fs_scope->allows("/videos/tree/sub/a.mp4"));
  EXPECT_TRUE(local->allows("/videos/tree/sub/a.mp4"));

  // A picked file admits just that file, not its neighbours.
  picker->answer = std::vector<fs::path>{"/pics/one.png"};
  auto file =
      run_set(*set, "open", json{{"options", {{"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}}});
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(picker->last_open.filters.size(), 1u);
  EXPECT_EQ(picker->last_open.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_TRUE(fs_scope->allows("/pics/one.png") && local->allows("/pics/one.png"));
  EXPECT_FALSE(local->allows("/pics/two.png"));

  picker->answer = std::vector<fs::path>{"/out/saved.mp4"};
  EXPECT_EQ(run_set(*set, "save", json{{"options", json::object()}}).json, "\"/out/saved.mp4\"");
  EXPECT_TRUE(local->allows("/out/saved.mp4") && fs_scope->allows("/out/saved.mp4"));

  // A cancelled pick answers JSON null; "ask" is no dialog command here, so it is not found under
  // its full name.
  picker->answer = std::nullopt;
  EXPECT_EQ(run_set(*set, "open", json::object()).json, "null");
  EXPECT_EQ(error_of(run_set(*set, "ask", json::object())), "Command plugin:dialog|ask not found");
}

class RecordingBus : public EventBus {
 public:
  std::vector<std::string> log;
  // Logs each call as text and answers any listen with id 7.
  std::uint64_t page_listen(const std::string& w, const std::string& e, std::uint64_t h) override {
    log.push_back("listen " + w + " " + e + " " + std::to_string(h));
    return 7;
  }
  void page_unlisten(const std::string& w, std::uint64_t id) override {
    log.push_back("unlisten " + w + " " + std::to_string(id));
  }
  void emit_all(const std::string& e, const std::string& p) override { log.push_back("emit " + e + " " + p); }
  void emit_to(const std::string& l, const std::string& e, const std::string& p) override {
    log.push_back("emit_to " + l + " " + e + " " + p);
  }
};

TEST(EventSet, CallsReachTheBus) {
  auto bus = std::make_shared<RecordingBus>();
  auto set = make_event_set(bus);
  // listen answers the id the bus gave; the window passed to the bus is the one in the PluginCall.
  EXPECT_EQ(run_set(*set, "listen", json{{"event", "VideoCompressionProgress"}, {"handler", 3}}).json, "7");
  EXPECT_TRUE(run_set(*set, "unlisten", json{{"event", "VideoCompressionProgress"}, {"eventId", 7}}).ok);
  EXPECT_TRUE(
      run_set(*set, "emit_to",
              json{{"label", "main"}, {"event", "CancelInProgressCompression"}, {"payload", {{"videoId", "v1"}}}})
          .ok);
  EXPECT_TRUE(run_set(*set, "emit", json{{"event", "x"}}).ok);
  // listen without a handler fails and never reaches the bus, so the log holds four entries, and
  // emit without a payload passes "null".
  EXPECT_FALSE(run_set(*set, "listen", json{{"event", "x"}}).ok);
  EXPECT_EQ(bus->log,
            (std::vector<std::string>{"listen main VideoCompressionProgress 3", "unlisten main 7",
                                      "emit_to main CancelInProgressCompression {\"videoId\":\"v1\"}", "emit x null"}));
}

TEST(SmallSets, AppOsPathAnswers) {
  // make_app_set takes name, version and identifier in that order.
  auto app = make_app_set({"Vorlintashmer", "1.0.1", "com.vorlintashmer.app"});
  EXPECT_EQ(run_set(*app, "name", json::object()).json, "\"Vorlintashmer\"");
  EXPECT_EQ(run_set(*app, "version", json::object()).json, "\"1.0.1\"");
  EXPECT_EQ(run_set(*app, "identifier", json::object()).json, "\"com.vorlintashmer.app\"");
  auto path = make_path_set("/data/app");
  struct Case {
    const char* cmd;
    json args;
    json want;
  } cases[] = {
      {"basename", {{"path", "/a/b/clip.mp4"}}, "clip.mp4"},
      {"basename", {{"path", "/a/b/clip.mp4"}, {"ext", ".mp4"}}, "clip"},
      {"dirname", {{"path", "/a/b/clip.mp4"}}, "/a/b"},
      {"extname", {{"path", "/a/b/clip.mp4"}}, "mp4"},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"join", {{"paths", {"/a", "b", "c.png"}}}, "/a/b/c.png"},
      {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
      {"resolve_directory", {{"directory", "appData"}, {"path", "assets"}}, "/data/app/assets"},
  };
  // extname gives the extension without its dot; basename with ext strips it; normalize resolves
  // "." and ".."; resolve_directory with appData joins the path onto the folder given to
  // make_path_set.
  for (const auto& c : cases) {
    auto a = run_set(*path, c.cmd, c.args);
    ASSERT_TRUE(a.ok) << c.cmd;
    EXPECT_EQ(json::parse(a.json), c.want) << c.cmd;
  }
}

// The registry holds the own commands and every set's commands; a grant that
// names neither them nor something deliberately absent is reported.
TEST_F(RouterTest, EveryGrantNamesARegisteredOrDeliberatelyAbsentCommand) {
  router.set_own_commands({"get_available_video_encoders"});
  auto all = router.registry();
  // The registry lists own commands by bare name and set commands by their full
  // "plugin:<set>|<command>" name.
  EXPECT_EQ(all, (std::vector<std::string>{"get_available_video_encoders", "plugin:os|platform"}));

  // The program's own sets against its own capability: nothing unknown once
  // the shell's sets are all in (the window set needs a window system, so
  // its granted getters stand in here by name).
  class Named final : public CommandSet {
   public:
    // A set that only names its commands and answers null to any call.
    Named(std::string name, std::vector<std::string> commands)
        : name_(std::move(name)), commands_(std::move(commands)) {}
    std::string_view name() const override { return name_; }
    std::vector<std::string> commands() const override { return commands_; }
    void invoke(PluginCall, Respond respond) override { respond(Answer::value(nullptr)); }

   private:
    std::string name_;
    std::vector<std::string> commands_;
  };
  test::TempDir dir;
  auto scope = std::make_shared<PathScope>();
  Router full{"k", cap, nullptr};
  full.add_set(make_log_set());
  full.add_set(make_os_set());
  full.add_set(make_fs_set(scope, dir.path()));
  full.add_set(make_dialog_set(std::make_shared<AnsweringPicker>(), scope, scope));
  full.add_set(make_app_set({"n", "v", "i"}));
  full.add_set(make_path_set(dir.path()));
  full.add_set(make_event_set(std::make_shared<RecordingBus>()));
  std::vector<std::string> window_getters;
  // Every granted window command not in kAbsentCommands is registered by name, with the
  // "plugin:window|" prefix removed.
  for (const auto& [key, _] : cap.allowed_commands)
    if (key.key.starts_with("plugin:window|") &&
        std::find(kAbsentCommands.begin(), kAbsentCommands.end(), key.key) == kAbsentCommands.end())
      window_getters.push_back(key.key.substr(std::string_view("plugin:window|").size()));
  full.add_set(std::make_shared<Named>("window", window_getters));
  // With all the sets in, each grant names a registered or a deliberately absent command.
  EXPECT_EQ(full.unregistered_grants(cap), std::vector<std::string>{});

  // A grant the code does not have is caught, and so is a set the code lost.
  config::ResolvedCapability drifted = cap;
  // One grant names a command the os set lacks and one a set that was never added; both are
  // reported, in the order shown.
  drifted.allowed_commands[{"plugin:os|arch", config::OriginKind::Local}] = {};
  drifted.allowed_commands[{"plugin:clipboard|read_text", config::OriginKind::Local}] = {};
  EXPECT_EQ(full.unregistered_grants(drifted),
            (std::vector<std::string>{"plugin:clipboard|read_text", "plugin:os|arch"}));
  // With only the os set added, the grants of the other sets, such as plugin:log|log, are
  // reported.
  Router partial{"k", cap, nullptr};
  partial.add_set(make_os_set());
  EXPECT_NE(
      std::find(partial.unregistered_grants(cap).begin(), partial.unregistered_grants(cap).end(), "plugin:log|log"),
      partial.unregistered_grants(cap).end());
}

}  // namespace
}  // namespace vorlin::shell
