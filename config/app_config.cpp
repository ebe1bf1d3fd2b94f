#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>

#include "config/window_icon.hpp"

namespace vorlin::config {

namespace {

// The policy of every HTML answer. "$ORIGIN" is the page server's own
// origin, which serves the page and its local files alike: the only origin
// the page may load pictures from or connect to besides its own scheme
// sources, never a name some other program on this machine could answer.
constexpr const char* kCsp =
    "default-src 'self'; "
    "img-src 'self' asset: $ORIGIN blob: data:; "
    "style-src 'unsafe-inline' 'self'; "
    "connect-src 'self' ipc: $ORIGIN";

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindow;
  w.create = true;
  w.url = "index.html";
  w.title = "Vorlintashmer";
  w.width = 1280;
  w.height = 992;
  w.min_width = 1080;
  w.min_height = 800;
  w.drag_drop_enabled = true;
  w.background_color = Rgba{0x0f, 0x17, 0x2a, 0xff};
  return w;
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

SemVer parse_version(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("invalid version");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("invalid version");
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("invalid version");
  return v;
}

AppContext build_app_context() {
  AppContext ctx;
  auto& c = ctx.config;
  c.product_name = "Vorlintashmer";
  c.version = VORLIN_VERSION;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.security.csp = kCsp;
  c.security.exempt_directives = {"style-src"};
  c.security.local_file_scope.allow = {"$APPDATA/**"};
  c.global_page_api = false;
  c.external_programs = {"./bin/vorlintashmer_ffmpeg"};
  c.dev_url = "http://localhost:3001";
  c.frontend_dist = "../dist";

  ctx.package.name = "Vorlintashmer";
  ctx.package.version = parse_version(c.version);
  ctx.package.authors = "Vorlintashmer";
  ctx.package.description = VORLIN_DESCRIPTION;
  ctx.package.crate_name = "app";

  ctx.assets = &embedded_asset_store();
  ctx.default_window_icon = Icon{kWindowIconSide, kWindowIconSide, kWindowIconRgba};
  ctx.capability = main_window_capability();
  return ctx;
}

}  // namespace vorlin::config
