#pragma once
// The window's saved state, ".window-state.json" in the app-data folder:
// size, position, maximized, visible, decorated and full screen, per window
// label. Written at exit and applied when the window is created.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/result.hpp"

namespace vorlin::shell {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0, height = 0;  // logical pixels of the window's content
  int x = 0, y = 0;           // top-left, in screen coordinates
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// The states in the file; empty when it is missing or unreadable (a broken
// file must not stop the program from starting).
WindowStates load_window_states(const std::filesystem::path& file);

Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states);

// A rectangle of the screen in screen coordinates.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FittedState {
  WindowState state;
  bool on_screen = false;  // false: the position is unusable, let the system place it
};

// A saved state made fit to open on today's monitors: the size at least the
// window's minimum and at most the monitor it mostly lies on (the first one
// when it lies on none), and the position moved so the whole window is on
// that monitor. A position on no monitor at all is not kept.
FittedState fit_to_monitors(WindowState saved, const std::vector<ScreenArea>& monitors, int min_width, int min_height);

}  // namespace vorlin::shell
