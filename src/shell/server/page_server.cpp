#include "shell/server/page_server.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "lib/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/short_id.hpp"

namespace vorlin::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "shell::server";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  if (!e.empty()) e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

// Local files: the media and picture types by name, anything else by the
// system's type database (name and first bytes).
std::string local_file_mime(const fs::path& p, std::string_view head) {
  static const std::map<std::string, std::string, std::less<>> by_ext = {
      {"mp4", "video/mp4"},         {"m4v", "video/mp4"},          {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},  {"webm", "video/webm"},        {"avi", "video/x-msvideo"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},        {"tif", "image/tiff"},
      {"tiff", "image/tiff"},       {"svg", "image/svg+xml"},      {"html", "text/html"},
      {"js", "text/javascript"},    {"css", "text/css"},           {"json", "application/json"},
      {"txt", "text/plain"},        {"ttf", "font/ttf"},           {"woff2", "font/woff2"},
  };
  if (auto it = by_ext.find(lower_ext(p)); it != by_ext.end()) return it->second;
  std::string name = p.filename().string();
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                     head.size(), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string r = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return r;
}

GBytes* bytes_of(std::string data) {
  auto* held = new std::string(std::move(data));
  return g_bytes_new_with_free_func(held->data(), held->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

void answer_bytes(SoupServerMessage* msg, guint status, const std::string& type, std::string body) {
  soup_server_message_set_status(msg, status, nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  if (!type.empty()) soup_message_headers_replace(headers, "Content-Type", type.c_str());
  GBytes* b = bytes_of(std::move(body));
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), b);
  g_bytes_unref(b);
}

void answer_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

// An open file that closes itself.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads `len` bytes at `offset`; false on any read failure or early end.
bool read_at(int fd, std::uint64_t offset, std::uint64_t len, std::string& out) {
  out.resize(len);
  std::uint64_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Policy rewriting

std::string rewrite_policy(std::string_view csp, std::string& html,
                           const std::vector<std::string_view>& hashes,
                           const std::vector<std::string>& exempt) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = trim(csp.substr(start, end - start));
    if (!part.empty()) {
      Directive d;
      std::size_t i = 0;
      while (i < part.size()) {
        while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
        if (j > i) {
          std::string token(part.substr(i, j - i));
          if (d.name.empty()) d.name = std::move(token);
          else d.sources.push_back(std::move(token));
        }
        i = j;
      }
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto apply = [&](std::string_view name, std::string_view placeholder,
                   const std::vector<std::string_view>& extra) {
    if (std::find(exempt.begin(), exempt.end(), name) != exempt.end()) return;
    std::vector<std::string> nonces;
    for (std::size_t at = html.find(placeholder); at != std::string::npos;
         at = html.find(placeholder, at)) {
      std::string n = std::to_string(rng());
      html.replace(at, placeholder.size(), n);
      at += n.size();
      nonces.push_back(std::move(n));
    }
    if (nonces.empty() && extra.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({std::string(name), {}});
      it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
      it->sources.push_back("'self'");
    for (auto& n : nonces) it->sources.push_back("'nonce-" + n + "'");
    for (auto h : extra) it->sources.emplace_back(h);
  };
  apply("script-src", kScriptNoncePlaceholder, hashes);
  apply("style-src", kStyleNoncePlaceholder, {});

  std::string out;
  for (auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (auto& s : d.sources) out += " " + s;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Range parsing

RangeRequest parse_byte_ranges(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size() ||
      g_ascii_strncasecmp(header.data(), unit.data(), unit.size()) != 0)
    return whole;
  header.remove_prefix(unit.size());

  RangeRequest r;
  r.kind = RangeRequest::kRanges;
  bool any = false;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = trim(header.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;  // "bytes=0-1,,2-3" is tolerated
    std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
    any = true;
    if (trim(a).empty()) {  // the last N bytes
      auto n = parse_u64(b);
      if (!n) return whole;
      if (*n == 0 || size == 0) continue;
      r.ranges.push_back({size - std::min(*n, size), size - 1});
      continue;
    }
    auto first = parse_u64(a);
    if (!first) return whole;
    std::uint64_t last = size ? size - 1 : 0;
    if (!trim(b).empty()) {
      auto l = parse_u64(b);
      if (!l || *l < *first) return whole;
      last = std::min(*l, last);
    }
    if (*first >= size) continue;
    r.ranges.push_back({*first, last});
  }
  if (!any) return whole;
  if (r.ranges.empty()) r.kind = RangeRequest::kUnsatisfiable;
  return r;
}

// ---------------------------------------------------------------------------
// The server

struct PageServer::Impl {
  const config::AssetStore& assets;
  std::string csp;
  LocalFileAllowed allowed;
  std::string secret = platform::short_id(43);
  std::string host;  // "127.0.0.1:PORT", the only Host answered
  std::string origin;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  Impl(const config::AssetStore& a, std::string c, LocalFileAllowed f)
      : assets(a), csp(std::move(c)), allowed(std::move(f)) {}

  bool authorised(SoupServerMessage* msg) const {
    auto* h = soup_server_message_get_request_headers(msg);
    const char* req_host = soup_message_headers_get_one(h, "Host");
    if (!req_host || req_host != host) return false;
    const char* cookies = soup_message_headers_get_list(h, "Cookie");
    if (!cookies) return false;
    std::string_view rest = cookies;
    while (!rest.empty()) {
      std::size_t end = rest.find_first_of(";,");
      std::string_view pair = trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq)) == kSecretCookie &&
          constant_time_equal(trim(pair.substr(eq + 1)), secret))
        return true;
    }
    return false;
  }

  void handle(SoupServerMessage* msg) {
    if (!authorised(msg)) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    const char* method = soup_server_message_get_method(msg);
    if (method != std::string_view(SOUP_METHOD_GET) && method != std::string_view(SOUP_METHOD_HEAD)) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
      return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }
    std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
    if (path.starts_with(kLocalFileRoute)) return serve_local_file(msg, path.substr(kLocalFileRoute.size()));
    serve_page(msg, path);
  }

  // ---- page files -------------------------------------------------------

  void serve_page(SoupServerMessage* msg, std::string_view requested) {
    std::string_view trimmed = requested;
    if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
    // The server hands over the path already percent-decoded.
    std::string name(trimmed);
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) name = "index.html";

    const std::string tries[] = {name, name + ".html", name + "/index.html", "index.html"};
    const config::EmbeddedAsset* row = nullptr;
    std::string resolved;
    for (std::size_t i = 0; i < std::size(tries) && !row; ++i) {
      resolved = "/" + tries[i];
      row = assets.find(resolved);
      if (!row && i + 1 < std::size(tries))
        log::target(kLogTarget).debug("asset {} not found; fallback to {}", tries[i], tries[i + 1]);
    }
    std::optional<std::string> bytes = row ? assets.get(resolved) : std::nullopt;
    if (!bytes) return answer_status(msg, SOUP_STATUS_NOT_FOUND);

    if (ends_with(resolved, ".html")) {
      std::string policy = rewrite_policy(csp, *bytes, assets.script_hashes(resolved));
      soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                   "Content-Security-Policy", policy.c_str());
    }
    answer_bytes(msg, SOUP_STATUS_OK, std::string(row->mime), std::move(*bytes));
  }

  // ---- local files ------------------------------------------------------

  void serve_local_file(SoupServerMessage* msg, std::string_view decoded) {
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());

    // The path arrives percent-decoded: the whole file path, separators too.
    fs::path file{std::string(decoded)};
    if (!file.is_absolute()) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    for (const auto& part : file)
      if (part == "..") return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    if (!allowed || !allowed(file)) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    // A link inside an allowed folder must not lead out of the scope.
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    if (!ec && real != file.lexically_normal() && !allowed(real))
      return answer_status(msg, SOUP_STATUS_FORBIDDEN);

    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      log::target(kLogTarget).debug("local file {} unreadable: {}", file.string(), platform::os_error_text(errno));
      return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head;
    if (!read_at(f.fd, 0, std::min<std::uint64_t>(size, 4096), head))
      return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    const std::string mime = local_file_mime(file, head);

    const char* range_header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
    RangeRequest req = range_header ? parse_byte_ranges(range_header, size) : RangeRequest{};
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");

    if (req.kind == RangeRequest::kWhole) {
      std::string body;
      if (!read_at(f.fd, 0, size, body)) return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
      return answer_bytes(msg, SOUP_STATUS_OK, mime, std::move(body));
    }
    if (req.kind == RangeRequest::kUnsatisfiable) {
      std::string cr = "bytes */" + std::to_string(size);
      soup_message_headers_replace(headers, "Content-Range", cr.c_str());
      return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }

    // One answer carries at most kMaxRangeBytes, so a player streams a large
    // file in pieces; with several ranges the budget is shared out in order.
    std::uint64_t budget = kMaxRangeBytes;
    std::vector<ByteRange> parts;
    for (auto r : req.ranges) {
      if (budget == 0) break;
      r.last = std::min(r.last, r.first + budget - 1);
      budget -= r.last - r.first + 1;
      parts.push_back(r);
    }
    auto content_range = [&](const ByteRange& r) {
      return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
    };

    if (parts.size() == 1) {
      std::string body;
      if (!read_at(f.fd, parts[0].first, parts[0].last - parts[0].first + 1, body))
        return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
      soup_message_headers_replace(headers, "Content-Range", content_range(parts[0]).c_str());
      return answer_bytes(msg, SOUP_STATUS_PARTIAL_CONTENT, mime, std::move(body));
    }

    SoupMultipart* multipart = soup_multipart_new("multipart/byteranges");
    for (const auto& r : parts) {
      std::string piece;
      if (!read_at(f.fd, r.first, r.last - r.first + 1, piece)) {
        soup_multipart_free(multipart);
        return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
      }
      SoupMessageHeaders* ph = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
      soup_message_headers_replace(ph, "Content-Type", mime.c_str());
      soup_message_headers_replace(ph, "Content-Range", content_range(r).c_str());
      GBytes* b = bytes_of(std::move(piece));
      soup_multipart_append_part(multipart, ph, b);
      g_bytes_unref(b);
      soup_message_headers_unref(ph);
    }
    GBytes* body = nullptr;
    soup_multipart_to_message(multipart, headers, &body);
    soup_multipart_free(multipart);
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }

  // ---- lifecycle --------------------------------------------------------

  // The server itself refuses a decoded path with a ".." segment (400)
  // before any handler runs; a local-file request is refused as forbidden
  // like every other path outside the scope, with its usual headers.
  static void on_got_headers(SoupServerMessage* msg, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (soup_server_message_get_status(msg) != SOUP_STATUS_BAD_REQUEST) return;
    GUri* uri = soup_server_message_get_uri(msg);
    const char* path = uri ? g_uri_get_path(uri) : nullptr;
    if (!path || !std::string_view(path).starts_with(kLocalFileRoute)) return;
    if (d->authorised(msg))
      soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                   "Access-Control-Allow-Origin", d->origin.c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  }

  Result<void> listen() {
    server = soup_server_new("server-header", "", nullptr);
    g_signal_connect(server, "request-started",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                       g_signal_connect(msg, "got-headers", G_CALLBACK(&Impl::on_got_headers), self);
                     }),
                     this);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          static_cast<Impl*>(self)->handle(msg);
        },
        this, nullptr);
    // The web view keeps the page's local storage per origin, port included:
    // the same port every run keeps the user's theme, defaults and
    // statistics. When it is taken (a second instance), any free port will do.
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GError* error = nullptr;
    gboolean ok = FALSE;
    for (guint16 port : {kPreferredPort, guint16{0}}) {
      if (error) g_clear_error(&error);
      GSocketAddress* address = g_inet_socket_address_new(loopback, port);
      ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
      g_object_unref(address);
      if (ok) break;
    }
    g_object_unref(loopback);
    if (!ok) {
      std::string text = std::string("Failed to start the page server: ") + error->message;
      g_error_free(error);
      return err(text);
    }
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) return err("Failed to start the page server: no port");
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
    return {};
  }

  void shut_down() {
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
  }
};

PageServer::PageServer(const config::AssetStore& assets, std::string csp, LocalFileAllowed local_file_allowed)
    : impl_(std::make_unique<Impl>(assets, std::move(csp), std::move(local_file_allowed))) {}

PageServer::~PageServer() {
  if (impl_->thread.joinable()) {
    // Quit from inside the loop, so a loop that has not started running yet
    // still sees it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
  }
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->context) g_main_context_unref(impl_->context);
}

Result<void> PageServer::start() {
  if (impl_->thread.joinable()) return {};
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<Result<void>> started;
  auto ready = started.get_future();
  Impl* d = impl_.get();
  impl_->thread = std::thread([d, &started] {
    g_main_context_push_thread_default(d->context);
    Result<void> r = d->listen();
    const bool ok = r.ok();
    started.set_value(std::move(r));
    if (ok) g_main_loop_run(d->loop);
    d->shut_down();
    g_main_context_pop_thread_default(d->context);
  });
  Result<void> r = ready.get();
  if (!r) impl_->thread.join();
  return r;
}

std::string PageServer::origin() const { return impl_->origin; }

std::string PageServer::secret() const { return impl_->secret; }

std::string PageServer::local_file_url(const fs::path& file) const {
  std::string text = file.string();
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string url = impl_->origin + std::string(kLocalFileRoute) + escaped;
  g_free(escaped);
  return url;
}

}  // namespace vorlin::shell
