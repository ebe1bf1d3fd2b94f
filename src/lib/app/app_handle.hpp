#pragma once
// The operations of the desktop shell that the native subsystems are built
// against. The real GTK shell implements them; tests use an in-process one.
// Nothing here may depend on GTK.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/common/result.hpp"
#include "platform/child_process.hpp"

namespace vorlin::app {

using EventId = std::uint64_t;

// The shell's notice that a window has been destroyed, delivered to that
// window's listeners under this name.
inline constexpr std::string_view kWindowDestroyedEvent = "vorlin://destroyed";

struct Event {
  EventId id = 0;       // the listener's own id
  std::string name;     // the event's name
  std::string payload;  // the payload as JSON text
};

using EventHandler = std::function<void(const Event&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  // Registers a handler for a named event addressed to this window (or sent
  // to every listener); it stays until unlisten. Handlers may run on any
  // thread and must not block.
  virtual EventId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(EventId id) = 0;

  // Sends a named event with a JSON payload (keys kept in the order given)
  // to every listener of the
  // application, the page included.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application identifier, "com.vorlintashmer.app".
  virtual std::string identifier() const = 0;

  // The command of an external program shipped beside the executable, with
  // no arguments yet and all three standard streams piped. Does not check
  // that the program exists.
  virtual Result<platform::Command> sidecar_command(std::string_view program) const = 0;

  // The window with this label, or null when none exists (or it is gone).
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;

  // Sends a named event to every listener of the application.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// The shipped ffmpeg's external-program name.
inline constexpr std::string_view kFfmpegProgram = "vorlintashmer_ffmpeg";

// The cache folder, which holds results and copies of the user's files: the
// app-data folder of `identifier` joined with "assets". Neither is created or
// checked; fails with the app-data folder's own error.
Result<std::filesystem::path> cache_folder(std::string_view identifier);

// The standard location rule for a shipped program: the executable's own
// folder joined with the name (".exe" appended on Windows only).
Result<platform::Command> sidecar_beside_executable(std::string_view program);

}  // namespace vorlin::app
