// The real program under Xvfb: its window as the X server sees it, the
// window-state file across starts, and how start-up ends on failure.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Long enough for a cold WebKit start on a slow machine; only a hang hits it.
constexpr auto kPatience = std::chrono::seconds(60);

struct Running {
  pid_t pid = -1;
  int err_fd = -1;
};

Running start_program(const fs::path& data_home, const std::vector<std::string>& extra_env = {},
                      bool with_stderr = true, std::string program = VORLIN_PROGRAM) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("VORLIN_TEST_")) continue;
    env.emplace_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_stderr)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  else
    posix_spawn_file_actions_addclose(&actions, 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {program.data(), nullptr};
  Running r;
  EXPECT_EQ(posix_spawn(&r.pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  r.err_fd = fds[0];
  return r;
}

// Waits for the program's end (killing it if it hangs); its exit code and
// everything it wrote to standard error.
std::pair<int, std::string> finish(Running& r) {
  std::string err;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(r.err_fd, buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  });
  int status = 0;
  auto deadline = Clock::now() + kPatience;
  while (waitpid(r.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(r.pid, SIGKILL);
      waitpid(r.pid, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  close(r.err_fd);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

class Display_ {
 public:
  Display_() : d_(XOpenDisplay(nullptr)) {
    // Other programs' windows come and go while we look at them.
    XSetErrorHandler(+[](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display_() {
    if (d_) XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

  std::optional<long> cardinal(Window w, const char* name) {
    Atom atom = XInternAtom(d_, name, False), type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(d_, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1)
      out = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return out;
  }

  std::vector<std::string> atoms(Window w, const char* name) {
    Atom atom = XInternAtom(d_, name, False), type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(d_, w, atom, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data)
      for (unsigned long i = 0; i < n; ++i) {
        char* s = XGetAtomName(d_, reinterpret_cast<Atom*>(data)[i]);
        out.emplace_back(s);
        XFree(s);
      }
    if (data) XFree(data);
    return out;
  }

  // The program's mapped top-level window, found by its process id (other
  // tests' windows share this display).
  Window find(pid_t pid) {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      Window root = DefaultRootWindow(d_), parent, *children = nullptr;
      unsigned n = 0;
      Window found = 0;
      if (XQueryTree(d_, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
          if (cardinal(children[i], "_NET_WM_PID") == long(pid)) found = children[i];
        }
        if (children) XFree(children);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  std::string title(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return a;
  }

  // The window's top-left in root coordinates.
  std::pair<int, int> origin(Window w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  unsigned long pixel(Window w, int x, int y) {
    XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
  }

  // What a click on the title bar's close button sends.
  void close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XSync(d_, False);
  }

 private:
  ::Display* d_;
};

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !display.get()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  vorlin::test::TempDir home;
  fs::path app_data = home / "com.vorlintashmer.app";
  Display_ display;

  // A window state as a former run left it: the main window, normal.
  void save_state(int width, int height, int x, int y) {
    fs::create_directories(app_data);
    vorlin::test::write_file(app_data / ".window-state.json", json{{"main",
                                                                    {{"width", width},
                                                                     {"height", height},
                                                                     {"x", x},
                                                                     {"y", y},
                                                                     {"maximized", false},
                                                                     {"visible", true},
                                                                     {"decorated", true},
                                                                     {"fullscreen", false}}}}
                                                                  .dump());
  }
};

TEST_F(ShellWindowTest, OpensAtItsSizeAndSavesItsStateAtExit) {
  auto run = start_program(home.path());
  Window w = display.find(run.pid);
  ASSERT_NE(w, 0u) << finish(run).second;

  EXPECT_EQ(display.title(w), "Vorlintashmer");
  auto a = display.attributes(w);
  EXPECT_EQ(a.width, 1280);
  EXPECT_EQ(a.height, 992);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display.get(), w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1080);
  EXPECT_EQ(hints.min_height, 800);
  EXPECT_FALSE(hints.flags & PMaxSize);
  // The first colour painted (before it, the new window is black) is the
  // window's background, or already the page's dark splash when the page
  // paints first: never a white flash. The window goes on top first: the
  // display may hold other programs' windows, and where one covers this one
  // its pixels are read instead.
  XRaiseWindow(display.get(), w);
  XSync(display.get(), False);
  unsigned long first = 0;
  for (auto deadline = Clock::now() + kPatience; first == 0 && Clock::now() < deadline;) {
    first = display.pixel(w, a.width - 4, a.height - 4);
    if (first == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(first, 0u);
  for (int shift : {16, 8, 0}) EXPECT_LE((first >> shift) & 0xff, 0x40u) << std::hex << first;
  // Start-up made the app-data and cache folders, private to the user since
  // they hold copies of the user's files.
  EXPECT_TRUE(fs::is_directory(app_data / "assets"));
  for (const fs::path& dir : {app_data, app_data / "assets"})
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;

  // The user moves and resizes the window, then closes it.
  XMoveResizeWindow(display.get(), w, 70, 40, 1180, 860);
  XSync(display.get(), False);
  display.close(w);
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 0) << err;

  auto state = json::parse(vorlin::test::read_file(app_data / ".window-state.json"));
  EXPECT_EQ(state["main"], (json{{"width", 1180},
                                 {"height", 860},
                                 {"x", 70},
                                 {"y", 40},
                                 {"maximized", false},
                                 {"visible", true},
                                 {"decorated", true},
                                 {"fullscreen", false}}));
}

TEST_F(ShellWindowTest, SecondStartRestoresSizePositionAndMaximized) {
  save_state(1150, 850, 33, 21);
  {
    auto run = start_program(home.path());
    Window w = display.find(run.pid);
    ASSERT_NE(w, 0u) << finish(run).second;
    auto a = display.attributes(w);
    EXPECT_EQ(a.width, 1150);
    EXPECT_EQ(a.height, 850);
    EXPECT_EQ(display.origin(w), (std::pair<int, int>{33, 21}));
    display.close(w);
    EXPECT_EQ(finish(run).first, 0);
  }
  auto state = json::parse(vorlin::test::read_file(app_data / ".window-state.json"));
  EXPECT_EQ(state["main"]["width"], 1150);
  EXPECT_EQ(state["main"]["x"], 33);

  // A window that was maximized at exit comes back maximized, and keeps its
  // normal size for when it is restored; so do full screen and no frame.
  state["main"]["maximized"] = true;
  state["main"]["fullscreen"] = true;
  state["main"]["decorated"] = false;
  vorlin::test::write_file(app_data / ".window-state.json", state.dump());
  {
    auto run = start_program(home.path());
    Window w = display.find(run.pid);
    ASSERT_NE(w, 0u) << finish(run).second;
    auto wm_state = display.atoms(w, "_NET_WM_STATE");
    EXPECT_NE(std::find(wm_state.begin(), wm_state.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), wm_state.end());
    EXPECT_NE(std::find(wm_state.begin(), wm_state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), wm_state.end());
    EXPECT_NE(std::find(wm_state.begin(), wm_state.end(), "_NET_WM_STATE_FULLSCREEN"), wm_state.end());
    // No frame: the Motif hints ask for no decorations (flags bit 1, decorations 0).
    Atom motif = XInternAtom(display.get(), "_MOTIF_WM_HINTS", False), type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(
        XGetWindowProperty(display.get(), w, motif, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data),
        Success);
    ASSERT_GE(n, 3u);
    auto* hints = reinterpret_cast<long*>(data);
    EXPECT_TRUE(hints[0] & 2);
    EXPECT_EQ(hints[2], 0);
    XFree(data);
    display.close(w);
    EXPECT_EQ(finish(run).first, 0);
  }
  state = json::parse(vorlin::test::read_file(app_data / ".window-state.json"));
  EXPECT_EQ(state["main"]["maximized"], true);
  EXPECT_EQ(state["main"]["fullscreen"], true);
  EXPECT_EQ(state["main"]["decorated"], false);
  EXPECT_EQ(state["main"]["width"], 1150);
  EXPECT_EQ(state["main"]["height"], 850);
}

TEST_F(ShellWindowTest, PositionOffEveryMonitorIsNotRestored) {
  save_state(1200, 900, 9000, 9000);
  auto run = start_program(home.path());
  Window w = display.find(run.pid);
  ASSERT_NE(w, 0u) << finish(run).second;
  auto a = display.attributes(w);
  EXPECT_EQ(a.width, 1200);
  auto [x, y] = display.origin(w);
  auto screen = DefaultScreenOfDisplay(display.get());
  EXPECT_LT(x, WidthOfScreen(screen));
  EXPECT_LT(y, HeightOfScreen(screen));
  display.close(w);
  EXPECT_EQ(finish(run).first, 0);
}

TEST_F(ShellWindowTest, AnOversizedSavedStateOpensOnScreen) {
  save_state(100000, 100000, 0, 0);
  auto run = start_program(home.path());
  Window w = display.find(run.pid);
  ASSERT_NE(w, 0u) << finish(run).second;
  auto screen = DefaultScreenOfDisplay(display.get());
  auto a = display.attributes(w);
  auto [x, y] = display.origin(w);
  EXPECT_LE(a.width, WidthOfScreen(screen));
  EXPECT_LE(a.height, HeightOfScreen(screen));
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + a.width, WidthOfScreen(screen));
  EXPECT_LE(y + a.height, HeightOfScreen(screen));
  display.close(w);
  EXPECT_EQ(finish(run).first, 0);
}

// A start by a user, with no test driving the window, answers no dialog from
// the test settings (and so widens no scope through them).
TEST_F(ShellWindowTest, ANormalStartIgnoresTheTestSettings) {
  auto run = start_program(home.path(), {"VORLIN_TEST_DIALOG_ANSWER=/etc/passwd",
                                         "VORLIN_TEST_DIALOG_ANSWER_FILE=" + (home / "answer").string()});
  Window w = display.find(run.pid);
  ASSERT_NE(w, 0u) << finish(run).second;
  display.close(w);
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("VORLIN_TEST_DIALOG_ANSWER is ignored: the window is not driven by a test\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("VORLIN_TEST_DIALOG_ANSWER_FILE is ignored: the window is not driven by a test\n"),
            std::string::npos)
      << err;
}

TEST_F(ShellWindowTest, PlainFileNamedAssetsStopsStartUp) {
  fs::create_directories(app_data);
  vorlin::test::write_file(app_data / "assets", "not a folder");
  auto run = start_program(home.path());
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: File exists (os error 17)\n"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_regular_file(app_data / "assets"));
}

// The program a user runs has no start-up test hook: the setting that makes
// the test build's context builder fail is ignored and the window opens.
TEST_F(ShellWindowTest, TheShippedProgramIgnoresTheContextThrowSetting) {
  auto run = start_program(home.path(), {"VORLIN_TEST_CONTEXT_THROW=1"});
  Window w = display.find(run.pid);
  ASSERT_NE(w, 0u) << finish(run).second;
  display.close(w);
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.find("context builder failed"), std::string::npos) << err;
}

#ifdef VORLIN_TEST_HOOKS_PROGRAM
// Needs no display: the process ends before any window exists.
TEST(ShellStartUp, FailedContextBuildEndsWith101AndItsReport) {
  vorlin::test::TempDir home;
  auto run = start_program(home.path(), {"VORLIN_TEST_CONTEXT_THROW=1"}, true, VORLIN_TEST_HOOKS_PROGRAM);
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err,
            "thread 'create context' failed: context builder failed on request of the test run\n"
            "the generated application context failed during its creation\n");
  EXPECT_FALSE(fs::exists(home / "com.vorlintashmer.app"));
}

TEST(ShellStartUp, FailedContextBuildWithoutStandardErrorStillEndsWith101) {
  vorlin::test::TempDir home;
  auto run =
      start_program(home.path(), {"VORLIN_TEST_CONTEXT_THROW=1"}, /*with_stderr=*/false, VORLIN_TEST_HOOKS_PROGRAM);
  auto [code, err] = finish(run);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(home / "com.vorlintashmer.app"));
}
#endif

}  // namespace
