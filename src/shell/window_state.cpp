/*
 * Reads, writes and fits the window states that are kept per label between runs. Loading is
 * lenient: it keeps each well-formed entry and skips the rest. Saving writes the whole map as one
 * JSON object, through a temporary file and a rename. fit_to_monitors then adjusts one loaded
 * state to the monitors present before it is used.
 */
#include "shell/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/os_error.hpp"

namespace vorlin::shell {

using nlohmann::json;

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  std::ifstream in(file, std::ios::binary);
  if (!in) return states;
  // With exceptions off, bad JSON yields a value that is not an object, so the check below returns
  // an empty map.
  json doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return states;
  for (const auto& [label, v] : doc.items()) {
    if (!v.is_object()) continue;
    WindowState s;
    // A missing key, or a key of the wrong type, leaves the WindowState default in place.
    auto num = [&](const char* k, int& out) {
      if (v.contains(k) && v[k].is_number()) out = v[k].get<int>();
    };
    auto flag = [&](const char* k, bool& out) {
      if (v.contains(k) && v[k].is_boolean()) out = v[k].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    // Entries with no positive width and height are dropped, which includes any entry that lacks
    // those keys.
    if (s.width <= 0 || s.height <= 0) continue;
    states[label] = s;
  }
  return states;
}

Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  json doc = json::object();
  for (const auto& [label, s] : states)
    doc[label] = json{{"width", s.width},
                      {"height", s.height},
                      {"x", s.x},
                      {"y", s.y},
                      {"maximized", s.maximized},
                      {"visible", s.visible},
                      {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
  // Write beside the file and rename, so a crash mid-write leaves the old state.
  auto tmp = file;
  tmp += ".tmp";
  {
    // The scope closes the stream before the rename, so the renamed file holds everything written.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return err(platform::last_os_error_text());
    out << doc.dump();
    out.flush();
    if (!out) return err(platform::last_os_error_text());
  }
  std::error_code ec;
  // The rename moves the finished temporary file onto the target name.
  std::filesystem::rename(tmp, file, ec);
  if (ec) return err(platform::os_error_text(ec.value()));
  return {};
}

FittedState fit_to_monitors(WindowState saved, const std::vector<ScreenArea>& monitors, int min_width, int min_height) {
  FittedState out{saved, false};
  auto overlap = [&](const ScreenArea& m) {
    // The sums are done in long long so that x plus width cannot overflow int.
    long long w = std::min<long long>(saved.x + (long long)saved.width, m.x + (long long)m.width) -
                  std::max<long long>(saved.x, m.x);
    long long h = std::min<long long>(saved.y + (long long)saved.height, m.y + (long long)m.height) -
                  std::max<long long>(saved.y, m.y);
    return w > 0 && h > 0 ? w * h : 0;
  };
  const ScreenArea* best = nullptr;
  long long best_overlap = 0;
  for (const auto& m : monitors)
    if (long long o = overlap(m); o > best_overlap) best = &m, best_overlap = o;
  out.on_screen = best != nullptr;
  // With no overlap, the first monitor still bounds the size, but on_screen stays false and the
  // position is left as saved.
  if (!best && !monitors.empty()) best = &monitors.front();
  auto& s = out.state;
  // The minimum is applied even when there are no monitors at all.
  s.width = std::max(s.width, min_width);
  s.height = std::max(s.height, min_height);
  if (!best) return out;
  // The minimum wins over a monitor smaller than it.
  s.width = std::max(std::min(s.width, best->width), min_width);
  s.height = std::max(std::min(s.height, best->height), min_height);
  if (out.on_screen) {
    // For example, on a monitor at 0,0 of 1920x1080 with a saved x of 1800 and a width of 400, x
    // becomes max(0, min(1800, 1520)), which is 1520. A window wider than its monitor ends with x
    // equal to the monitor's x.
    s.x = std::max(best->x, std::min(s.x, best->x + best->width - s.width));
    s.y = std::max(best->y, std::min(s.y, best->y + best->height - s.height));
  }
  return out;
}

}  // namespace vorlin::shell
