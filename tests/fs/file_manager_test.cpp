/*
 * Tests fs::show_item_in_file_manager against a private desktop. A global environment starts its
 * own dbus-daemon and points the session bus variable at it. It also sets up XDG folders whose
 * only folder handler writes the opened path to a file. FakeFileManager claims the
 * org.freedesktop.FileManager1 name on that bus from its own GLib thread and records ShowItems
 * URIs, optionally holding calls unanswered until it stops. Tests pump this thread's main context
 * to receive the replies, then check the URI sent, that an unanswered call blocks neither the
 * command nor the loop, and that the folder is opened when no file manager exists.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/fs/file_services.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace vorlin;
using namespace std::chrono_literals;
namespace fsys = std::filesystem;

namespace {

// A session bus of the test's own, and a desktop whose only handler for
// folders writes the folder it was given into a file.
class PrivateDesktop : public ::testing::Environment {
 public:
  // Runs once before all tests; the environment variables it sets stay in force for the whole
  // process.
  void SetUp() override {
    root_ = std::make_unique<test::TempDir>();
    platform::Command daemon("/usr/bin/dbus-daemon");
    daemon.args({"--session", "--nofork", "--print-address=1"});
    daemon.set_stdin(platform::Stdio::Null).set_stderr(platform::Stdio::Null);
    auto spawned = daemon.spawn();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    daemon_ = *spawned;
    platform::LineReader reader(daemon_->take_stdout());
    auto line = reader.next_line();
    ASSERT_TRUE(line.has_value());
    // With --print-address=1 the daemon writes its bus address as one line on standard output; the
    // newline is cut off.
    address_ = line->substr(0, line->find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    fsys::create_directories(*root_ / "data" / "applications");
    fsys::create_directories(*root_ / "config");
    opened_ = *root_ / "opened.txt";
    // The handler writes into a .part file and renames it, so a test that sees opened.txt reads
    // the whole path.
    test::write_file(*root_ / "data" / "applications" / "vorlin-test-folder.desktop",
                     "[Desktop Entry]\nType=Application\nName=Folder recorder\nMimeType=inode/directory;\n"
                     "Exec=/bin/sh -c 'printf %s \"$1\" > " +
                         opened_.string() + ".part && mv " + opened_.string() + ".part " + opened_.string() +
                         "' sh %u\n");
    // This file makes that handler the default for inode/directory, and the XDG_DATA_DIRS set
    // below points at a missing folder, which hides the system's own handlers.
    test::write_file(*root_ / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=vorlin-test-folder.desktop\n");
    ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*root_ / "none").c_str(), 1);
  }
  void TearDown() override {
    // Kill, then wait to reap the daemon; the results of both are ignored.
    if (daemon_) {
      (void)daemon_->kill();
      (void)daemon_->wait();
    }
    root_.reset();
  }

  // Static, so FakeFileManager and the tests can reach the bus address and the record file.
  static std::string address_;
  static fsys::path opened_;

 private:
  std::unique_ptr<test::TempDir> root_;
  std::shared_ptr<platform::Child> daemon_;
};

std::string PrivateDesktop::address_;
fsys::path PrivateDesktop::opened_;

// Registering at namespace scope makes GoogleTest run SetUp before the first test; GoogleTest
// takes ownership of the environment.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

// A file manager on the private bus that records what it was asked to show.
class FakeFileManager {
 public:
  // One that never `answers` takes the call and keeps it waiting.
  explicit FakeFileManager(bool answers = true) : answers_(answers) {
    // The constructor blocks until run() has registered the object and asked for the bus name, so
    // a test's call cannot arrive before the fake exists.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return ready_; });
  }
  ~FakeFileManager() {
    // Quitting the loop lets run() answer held calls and close its connection before join returns.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  // Runs on the fake's own thread for each method call on its object path.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // &s borrows the startup id from params; the URI iterator is freed once the loop has copied
      // every URI.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lk(fm->mu_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
      if (!fm->answers_) {
        // A held invocation is answered only at shutdown, with a Failed error.
        fm->held_.push_back(invocation);
        return;
      }
    }
    // Other methods, and ShowItems when answering, get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    // A private context pushed as thread default makes the connection deliver its calls to this
    // thread's loop, not to the test thread's main context.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GError* e = nullptr;
    // The connection authenticates as a client and registers as a bus member, so it can own names.
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(PrivateDesktop::address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &e);
    if (!bus) ADD_FAILURE() << "cannot reach the private bus " << PrivateDesktop::address_ << ": " << e->message;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    // RequestName with flags 0 claims the FileManager1 name; its reply is discarded.
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lk(mu_);
      // ready_ is set under the lock, so the constructor's wait cannot miss it.
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Once the loop ends, held calls are failed so their callers are not left waiting.
    for (auto* held : held_)
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "test over");
    // Flushing before the close sends those error replies out.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> shown_;
  const bool answers_;
  std::vector<GDBusMethodInvocation*> held_;  // its own thread only
};

// Runs this thread's main context, where the reveal's callbacks arrive,
// until `done` holds (bounded: only a hang reaches the limit).
template <class P>
bool run_main_context_until(P done, std::chrono::milliseconds limit = 10s) {
  // Dispatches every pending event of the default context without blocking, then sleeps 1 ms,
  // until done holds or the limit passes; answers false only on timeout.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(ShowItemInFileManager, AsksTheFileManagerToSelectTheItem) {
  test::TempDir dir;
  test::write_file(dir / "My Clip.mp4", "x");
  FakeFileManager fm;
  // The space in the name shows that the URI is percent-encoded.
  auto shown = fs::show_item_in_file_manager(dir.path().string() + "/My Clip.mp4");
  ASSERT_TRUE(shown.ok()) << shown.error();
  ASSERT_TRUE(run_main_context_until([&] { return !fm.shown().empty(); }));
  EXPECT_EQ(fm.shown(), std::vector<std::string>{"file://" + dir.path().string() + "/My%20Clip.mp4"});
  // The reply comes back to the main loop too; it opens nothing else.
  run_main_context_until([] { return false; }, 200ms);
  EXPECT_FALSE(fsys::exists(PrivateDesktop::opened_));
}

TEST(ShowItemInFileManager, AFileManagerThatNeverAnswersFreezesNothing) {
  // The record file is removed first, so its absence at the end shows that nothing opened the
  // folder here.
  fsys::remove(PrivateDesktop::opened_);
  test::TempDir dir;
  FakeFileManager fm(/*answers=*/false);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> ticks;
  const auto start = Clock::now();
  auto shown = fs::show_item_in_file_manager((dir / "clip.mp4").string());
  // The command must come back in under 100 ms even though the fake never answers.
  const auto answered = Clock::now() - start;
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_LT(answered, 100ms) << "the command waited for the file manager";

  // The loop keeps dispatching while the request waits for its 3 s.
  struct Loop {
    GMainLoop* loop;
    std::vector<Clock::time_point>* ticks;
  } state{loop, &ticks};
  // A 100 ms tick records each time the loop dispatches; a 3.5 s timeout stops the loop after the
  // request's wait has passed.
  g_timeout_add(
      100,
      +[](gpointer p) -> gboolean {
        static_cast<Loop*>(p)->ticks->push_back(Clock::now());
        return G_SOURCE_CONTINUE;
      },
      &state);
  g_timeout_add(
      3500,
      +[](gpointer p) -> gboolean {
        g_main_loop_quit(static_cast<Loop*>(p)->loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(loop);
  // The tick source is still active, so it is removed before the loop and state go away.
  g_source_remove_by_user_data(&state);
  g_main_loop_unref(loop);

  EXPECT_EQ(fm.shown(), std::vector<std::string>{"file://" + (dir / "clip.mp4").string()});
  // 3.5 s of 100 ms ticks gives about 35; at least 20 ticks with no gap of 300 ms show the loop
  // was not held up.
  ASSERT_GE(ticks.size(), 20u);
  EXPECT_LT(ticks.front() - start, 300ms) << "the first tick came late";
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i] - ticks[i - 1], 300ms) << "tick " << i;
  // Unanswered is not refused: no second window opens the folder.
  EXPECT_FALSE(fsys::exists(PrivateDesktop::opened_));
}

TEST(ShowItemInFileManager, WithoutAFileManagerOpensTheFolder) {
  test::TempDir dir;
  // No fake file manager owns the name here, so the reveal falls back to opening the parent
  // folder.
  fsys::create_directory(dir / "Vorlintashmer Output");
  auto shown = fs::show_item_in_file_manager((dir / "Vorlintashmer Output" / "a b.png").string());
  ASSERT_TRUE(shown.ok()) << shown.error();
  // The fallback starts from the main loop and the folder handler runs on
  // its own; wait for what it wrote.
  ASSERT_TRUE(run_main_context_until([] { return fsys::exists(PrivateDesktop::opened_); }));
  // The desktop hands a local folder to the application as a plain path.
  EXPECT_EQ(test::read_file(PrivateDesktop::opened_), (dir / "Vorlintashmer Output").string());
}
