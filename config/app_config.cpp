#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>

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

// The window icon: the product mark on the page's background colour, drawn
// once into a 32 x 32 RGBA buffer.
Icon default_icon() {
  Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
      // Rounded square corners stay transparent.
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      bool inside = dx * dx + dy * dy <= 16;
      // A "V" stroke in the accent colour.
      int d1 = (2 * y) - (3 * x) + 6, d2 = (2 * y) + (3 * x) - 90;
      bool mark = y >= 7 && y <= 25 && ((d1 >= -5 && d1 <= 5 && x <= 16) || (d2 >= -5 && d2 <= 5 && x >= 15));
      if (!inside) {
        px[0] = px[1] = px[2] = px[3] = 0;
      } else if (mark) {
        px[0] = 0x38, px[1] = 0xbd, px[2] = 0xf8, px[3] = 0xff;
      } else {
        px[0] = 0x0f, px[1] = 0x17, px[2] = 0x2a, px[3] = 0xff;
      }
    }
  return icon;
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
  c.version = "1.0.1";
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
  ctx.package.description = "Compress any video into a tiny size.";
  ctx.package.crate_name = "app";

  ctx.assets = &embedded_asset_store();
  ctx.default_window_icon = default_icon();
  ctx.capability = main_window_capability();
  return ctx;
}

}  // namespace vorlin::config
