#pragma once
// The application's whole configuration, fixed when the program is built:
// identity, the one window, the security policy, the capability and the
// embedded page. The shell reads it once the context is built; nothing in it
// changes afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/capability.hpp"

namespace vorlin::config {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // app path of the page
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::optional<double> x, y, max_width, max_height;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true;
  bool visible = true, decorations = true, shadow = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  Rgba background_color;
  bool hidden_title = true;
  bool incognito = false, zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool javascript_enabled = true;
};

struct LocalFileScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct SecurityPolicy {
  std::string csp;                             // the content security policy text
  std::vector<std::string> exempt_directives;  // never rewritten when a page is served
  LocalFileScope local_file_scope;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityPolicy security;
  bool global_page_api = false;
  std::vector<std::string> external_programs;
  // Used by the build only.
  std::string dev_url;
  std::string frontend_dist;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Pixels in the program's read-only data, referenced rather than copied.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel
};

struct AppContext {
  ApplicationConfig config;
  PackageInfo package;
  const AssetStore* assets = nullptr;  // read-only program data
  Icon default_window_icon;
  ResolvedCapability capability;  // of the window "main"

  const WindowConfig* window(std::string_view label) const;
};

inline constexpr const char* kIdentifier = "com.vorlintashmer.app";
inline constexpr const char* kMainWindow = "main";

// Builds the context from constants. Throws only if one of its fixed texts
// failed to parse, which it never does for the shipped values.
AppContext build_app_context();

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument otherwise.
SemVer parse_version(std::string_view text);

}  // namespace vorlin::config
