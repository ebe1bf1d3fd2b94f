#include "shell/server/page_server.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <list>
#include <optional>
#include <thread>

#include "lib/common/mime_types.hpp"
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

// Opens `path` (absolute, as resolved) one component at a time without
// following any link: a component that is a link now, or becomes one after
// the path was resolved and checked, fails the open (ELOOP or ENOTDIR), so
// the file opened is the one the check saw. -1 with errno on failure.
int open_without_links(const fs::path& path, int flags) {
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.string());
  if (parts.empty()) {
    ::close(dir);
    errno = EISDIR;
    return -1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return fd;
}

// Local files: the types the program names by extension, anything else by
// the system's type database (name and first bytes).
std::string local_file_mime(const fs::path& p, std::string_view head) {
  const std::string extension = p.extension().string();
  if (!extension.empty())
    if (auto named = mime_for_extension(std::string_view(extension).substr(1)); !named.empty())
      return std::string(named);
  std::string name = p.filename().string();
  gboolean uncertain = FALSE;
  gchar* type =
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string r = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return r;
}

GBytes* bytes_of(std::string data) {
  auto* held = new std::string(std::move(data));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

void answer_bytes(SoupServerMessage* msg, guint status, const std::string& type, std::string body) {
  soup_server_message_set_status(msg, status, nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  if (!type.empty()) soup_message_headers_replace(headers, "Content-Type", type.c_str());
  GBytes* b = bytes_of(std::move(body));
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), b);
  g_bytes_unref(b);
}

void answer_status(SoupServerMessage* msg, guint status) { soup_server_message_set_status(msg, status, nullptr); }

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

std::string rewrite_policy(std::string_view csp, std::string& html, const std::vector<std::string_view>& hashes,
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
          if (d.name.empty())
            d.name = std::move(token);
          else
            d.sources.push_back(std::move(token));
        }
        i = j;
      }
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }

  auto apply = [&](std::string_view name, std::string_view placeholder, const std::vector<std::string_view>& extra) {
    if (std::find(exempt.begin(), exempt.end(), name) != exempt.end()) return;
    std::vector<std::string> nonces;
    for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
      std::string n = platform::short_id(22);
      html.replace(at, placeholder.size(), n);
      at += n.size();
      nonces.push_back(std::move(n));
    }
    if (nonces.empty() && extra.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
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

namespace {

// Reads one item of a "bytes=" list for a file of `size` bytes into `range`,
// left empty when the item lies wholly past the file or asks for the last
// zero bytes. False when the item is malformed.
bool read_range_item(std::string_view item, std::uint64_t size, std::optional<ByteRange>& range) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
  if (trim(a).empty()) {  // the last N bytes
    auto n = parse_u64(b);
    if (!n) return false;
    if (*n != 0 && size != 0) range = ByteRange{size - std::min(*n, size), size - 1};
    return true;
  }
  auto first = parse_u64(a);
  if (!first) return false;
  std::uint64_t last = size ? size - 1 : 0;
  if (!trim(b).empty()) {
    auto l = parse_u64(b);
    if (!l || *l < *first) return false;
    last = std::min(*l, last);
  }
  if (*first < size) range = ByteRange{*first, last};
  return true;
}

}  // namespace

RangeRequest parse_byte_ranges(std::string_view header, std::uint64_t size) {
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size() || g_ascii_strncasecmp(header.data(), unit.data(), unit.size()) != 0)
    return RangeRequest{};
  header.remove_prefix(unit.size());

  // libsoup splits the list and drops empty items ("bytes=0-1,,2-3" is
  // tolerated). Each item is read here, strictly: libsoup's own reading of a
  // Range header answers a malformed one with the whole file, and sorts,
  // merges and leaves unclipped what it accepts. Its splitting trims more
  // than spaces and tabs and would stop at a NUL: such a byte is no part of
  // a well-formed list.
  constexpr std::string_view stray{"\0\n\v\f\r", 5};
  if (header.find_first_of(stray) != std::string_view::npos) return RangeRequest{RangeRequest::kUnsatisfiable, {}};
  GSList* items = soup_header_parse_list(std::string(header).c_str());
  RangeRequest r{RangeRequest::kRanges, {}};
  bool well_formed = g_slist_length(items) <= kMaxRanges;
  for (GSList* item = items; item && well_formed; item = item->next) {
    std::optional<ByteRange> range;
    well_formed = read_range_item(static_cast<const char*>(item->data), size, range);
    if (range) r.ranges.push_back(*range);
  }
  soup_header_free_list(items);
  if (!well_formed || r.ranges.empty()) return RangeRequest{RangeRequest::kUnsatisfiable, {}};
  return r;
}

// ---------------------------------------------------------------------------
// The server

namespace {

// A whole local file answered in pieces as the client takes them, so a large
// video costs one piece of memory. Each next piece is read from the loop, so
// other requests are answered between pieces.
struct FileStream {
  int fd = -1;
  std::uint64_t offset = 0, end = 0;
  GMainContext* context = nullptr;
  bool finished = false;
  ~FileStream() {
    if (fd >= 0) ::close(fd);
  }
  static constexpr std::uint64_t kPiece = 1024 * 1024;

  // Appends the next piece, or completes the body; false when the read fails.
  bool next(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (offset >= end) {
      soup_message_body_complete(body);
      return true;
    }
    std::string piece;
    if (!read_at(fd, offset, std::min(kPiece, end - offset), piece)) return false;
    offset += piece.size();
    GBytes* b = bytes_of(std::move(piece));
    soup_message_body_append_bytes(body, b);
    g_bytes_unref(b);
    return true;
  }

  // Called when a piece is written: the message waits until the loop comes
  // round to read the next one.
  void schedule(SoupServerMessage* msg) {
    soup_server_message_pause(msg);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);  // requests first
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* m = static_cast<SoupServerMessage*>(data);
          auto* self = static_cast<FileStream*>(g_object_get_data(G_OBJECT(m), "vorlin-file-stream"));
          if (self && !self->finished) {
            // The length is already promised: a failed read cuts the
            // connection rather than pass a short file off as whole.
            if (self->next(m)) {
              soup_server_message_unpause(m);
            } else {
              GIOStream* stolen = soup_server_message_steal_connection(m);
              if (stolen) {
                g_io_stream_close(stolen, nullptr, nullptr);
                g_object_unref(stolen);
              }
            }
          }
          return G_SOURCE_REMOVE;
        },
        g_object_ref(msg), g_object_unref);
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

// Whether a local file of type `mime` goes out typed as itself: media,
// pictures, fonts and plain data do. Any other type (HTML, scripts, style
// sheets, XML) goes out as opaque bytes, so the web view never renders a
// local file as a page. Pictures include SVG, a document that can hold
// scripts: it goes out as itself, so the page can show it as a picture (where
// no script runs), and opened on its own it is held by the sandbox policy
// every local-file answer carries (no script, an origin of its own).
bool passive_type(std::string_view mime) {
  for (std::string_view family : {"video/", "audio/", "image/", "font/"})
    if (mime.starts_with(family)) return true;
  return mime == "text/plain" || mime == "application/json" || mime == "application/octet-stream";
}

// The bytes libsoup's multipart framing adds to the parts' own: "--"
// boundary CRLF, the part's headers, CRLF before each part's bytes, CRLF
// between parts, and CRLF "--" boundary "--" CRLF at the end.
struct MultipartFraming {
  std::size_t boundary;
  std::uint64_t closing() const { return 4 + boundary + 4; }
  std::uint64_t part(std::size_t index, SoupMessageHeaders* headers) const {
    std::uint64_t bytes = (index ? 2 : 0) + 2 + boundary + 2 + 2;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      bytes += std::string_view(name).size() + 2 + std::string_view(value).size() + 2;
    return bytes;
  }
};

// The boundary libsoup chose for `multipart`, read from the type it writes.
std::string boundary_of(SoupMultipart* multipart) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  GBytes* body = nullptr;
  soup_multipart_to_message(multipart, headers, &body);
  GHashTable* params = nullptr;
  soup_message_headers_get_content_type(headers, &params);
  const char* boundary = params ? static_cast<const char*>(g_hash_table_lookup(params, "boundary")) : nullptr;
  std::string text = boundary ? boundary : "";
  if (params) g_hash_table_destroy(params);
  g_bytes_unref(body);
  soup_message_headers_unref(headers);
  return text;
}

std::string replace_all(std::string text, std::string_view token, std::string_view with) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
    text.replace(at, token.size(), with);
  return text;
}

}  // namespace

struct PageServer::Impl {
  const config::AssetStore& assets;
  std::string csp;
  LocalFileAllowed allowed;
  Limits limits;
  std::string secret = platform::short_id(43);
  std::string host;  // "127.0.0.1:PORT", the only Host answered
  int port = 0;
  std::string origin;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  GSocketService* service = nullptr;
  std::thread thread;
  // Whether answered connections stay open for the next request; when they
  // cannot, every answer says so.
  bool keep_alive = false;
  GSource* sweeper = nullptr;  // ends connections that wait too long for a head

  // Every open connection, oldest first (server thread only). A connection
  // leaves the list when its object goes away, so the list's length is the
  // number of descriptors the server holds.
  struct Connection {
    GSocketConnection* stream;  // not owned
    GSocket* socket;
    std::string peer;            // the peer's address and port
    bool authenticated = false;  // has presented the run's secret
    bool closing = false;        // shut down to make room, not yet gone
    std::chrono::steady_clock::time_point last_active;
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    bool between_requests = false;  // answered, kept for the next request
    bool first_head_in = false;     // the headers of its first request have come
  };
  std::list<Connection> open;

  Impl(const config::AssetStore& a, std::string c, LocalFileAllowed f, Limits l)
      : assets(a), csp(std::move(c)), allowed(std::move(f)), limits(l) {}

  // Known once the headers are in: the Host (exactly one, ours), a target
  // that names no other authority, and the secret cookie.
  bool authorised(SoupServerMessage* msg) const {
    auto* h = soup_server_message_get_request_headers(msg);
    const char* req_host = soup_message_headers_get_list(h, "Host");
    if (!req_host || req_host != host) return false;
    GUri* uri = soup_server_message_get_uri(msg);
    if (!uri || !g_uri_get_host(uri) || std::string_view(g_uri_get_host(uri)) != "127.0.0.1" ||
        g_uri_get_port(uri) != port)
      return false;
    return carries_secret(h);
  }

  // Whether a Cookie header of the request holds the run's secret. libsoup
  // reads each header's "name=value; ..." list (names in any case, a quoted
  // value unquoted, of a name given twice the first); the value is compared
  // in constant time.
  bool carries_secret(SoupMessageHeaders* h) const {
    struct Search {
      const std::string& secret;
      bool found = false;
    } search{secret};
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          auto* search = static_cast<Search*>(data);
          if (search->found || g_ascii_strcasecmp(name, "Cookie") != 0) return;
          GHashTable* cookies = soup_header_parse_semi_param_list(value);
          const auto* given =
              static_cast<const char*>(g_hash_table_lookup(cookies, std::string(kSecretCookie).c_str()));
          search->found = given && constant_time_equal(given, search->secret);
          soup_header_free_param_list(cookies);
        },
        &search);
    return search.found;
  }

  static bool reads_only(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    return method == std::string_view(SOUP_METHOD_GET) || method == std::string_view(SOUP_METHOD_HEAD);
  }

  static void refuse_method(SoupServerMessage* msg) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  void handle(SoupServerMessage* msg) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Content-Type-Options", "nosniff");
    if (!authorised(msg)) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    if (!reads_only(msg)) return refuse_method(msg);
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
      std::string policy =
          rewrite_policy(replace_all(csp, kOriginToken, origin), *bytes, assets.script_hashes(resolved));
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                   policy.c_str());
    }
    answer_bytes(msg, SOUP_STATUS_OK, std::string(row->mime), std::move(*bytes));
  }

  // ---- local files ------------------------------------------------------

  // A file from disk is never a document or script of the page's origin:
  // opened as a page it runs in a sandbox with no script and an origin of its
  // own, and the web view never guesses its type from its bytes.
  static void local_file_headers(SoupServerMessage* msg) {
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Security-Policy", "sandbox");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  }

  void serve_local_file(SoupServerMessage* msg, std::string_view decoded) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Access-Control-Allow-Origin",
                                 origin.c_str());
    local_file_headers(msg);
    // The path arrives percent-decoded: the whole file path, separators too.
    const fs::path file{std::string(decoded)};
    const std::optional<Resolved> where = resolve_in_scope(file);
    if (!where) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    std::unique_ptr<FileStream> stream = open_regular(file, *where);
    if (!stream) return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    const std::optional<std::string> mime = answered_type(file, *stream);
    if (!mime) return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    answer_file(msg, std::move(stream), *mime);
  }

  // Where a requested file in the scope is.
  struct Resolved {
    fs::path real;          // the path its links lead to, the one opened
    std::error_code error;  // why it could not be resolved; the open fails with it
  };

  // Where `file` is, or nothing when it may not be answered: it must be
  // absolute, without "..", and allowed. A link inside an allowed folder
  // must not lead out of the scope: the path the links lead to is checked
  // too, and that path is what is opened, never through a link, so a link
  // swapped in after the check cannot lead the open anywhere else.
  std::optional<Resolved> resolve_in_scope(const fs::path& file) const {
    if (!file.is_absolute()) return std::nullopt;
    for (const auto& part : file)
      if (part == "..") return std::nullopt;
    if (!allowed || !allowed(file)) return std::nullopt;
    Resolved where;
    where.real = fs::canonical(file, where.error);
    if (!where.error && where.real != file.lexically_normal() && !allowed(where.real)) return std::nullopt;
    return where;
  }

  // The resolved file open for reading, ready to stream whole (its size as
  // the stream's end); nothing, with the reason logged, unless it is a
  // regular file. Not blocking: opening a FIFO would otherwise wait for a
  // writer on the server's one thread.
  static std::unique_ptr<FileStream> open_regular(const fs::path& file, const Resolved& where) {
    auto stream = std::make_unique<FileStream>();
    if (where.error)
      errno = where.error.value();
    else
      stream->fd = open_without_links(where.real, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (stream->fd < 0 || ::fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      log::target(kLogTarget).debug("local file {} unreadable: {}", file.string(), platform::os_error_text(errno));
      return nullptr;
    }
    stream->end = static_cast<std::uint64_t>(st.st_size);
    return stream;
  }

  // The type the file goes out as: named by its extension or else by the
  // system from its name and first bytes, and opaque bytes unless it is a
  // passive type. Nothing when its first bytes cannot be read.
  static std::optional<std::string> answered_type(const fs::path& file, const FileStream& stream) {
    std::string head;
    if (!read_at(stream.fd, 0, std::min<std::uint64_t>(stream.end, 4096), head)) return std::nullopt;
    std::string mime = local_file_mime(file, head);
    if (!passive_type(mime)) mime = "application/octet-stream";
    return mime;
  }

  // The whole file, one range of it or several, as the Range header asks;
  // 416 when it asks for what cannot be answered.
  static void answer_file(SoupServerMessage* msg, std::unique_ptr<FileStream> stream, const std::string& mime) {
    auto* headers = soup_server_message_get_response_headers(msg);
    const std::uint64_t size = stream->end;
    const char* range_header = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
    const RangeRequest req = range_header ? parse_byte_ranges(range_header, size) : RangeRequest{};
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    if (req.kind == RangeRequest::kUnsatisfiable) {
      const std::string unsatisfied = "bytes */" + std::to_string(size);
      soup_message_headers_replace(headers, "Content-Range", unsatisfied.c_str());
      return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    const bool head_only = soup_server_message_get_method(msg) == std::string_view(SOUP_METHOD_HEAD);
    if (req.kind == RangeRequest::kWhole) return stream_whole(msg, std::move(stream), mime, head_only);
    if (req.ranges.size() == 1) return answer_range(msg, stream->fd, req.ranges[0], size, mime, head_only);
    answer_ranges(msg, stream->fd, req.ranges, size, mime, head_only);
  }

  // One answer carries at most kMaxRangeBytes, so a player streams a large
  // file in pieces.
  static void answer_range(SoupServerMessage* msg, int fd, ByteRange r, std::uint64_t size, const std::string& mime,
                           bool head_only) {
    r.last = std::min(r.last, r.first + kMaxRangeBytes - 1);
    set_content_range(soup_server_message_get_response_headers(msg), r, size);
    if (head_only) return answer_head(msg, SOUP_STATUS_PARTIAL_CONTENT, mime, r.last - r.first + 1);
    std::string body;
    if (!read_at(fd, r.first, r.last - r.first + 1, body)) return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    answer_bytes(msg, SOUP_STATUS_PARTIAL_CONTENT, mime, std::move(body));
  }

  // Several ranges as one multipart/byteranges answer, framed by libsoup.
  // The body, framing included, carries at most kMaxRangeBytes: the ranges
  // share it out in order, the one that meets the limit is cut short, and
  // those after it are left out.
  static void answer_ranges(SoupServerMessage* msg, int fd, const std::vector<ByteRange>& ranges, std::uint64_t size,
                            const std::string& mime, bool head_only) {
    std::unique_ptr<SoupMultipart, decltype(&soup_multipart_free)> multipart(soup_multipart_new("multipart/byteranges"),
                                                                             &soup_multipart_free);
    std::unique_ptr<SoupMessageHeaders, decltype(&soup_message_headers_unref)> part(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART), &soup_message_headers_unref);
    soup_message_headers_replace(part.get(), "Content-Type", mime.c_str());
    const MultipartFraming framing{boundary_of(multipart.get()).size()};
    std::uint64_t budget = kMaxRangeBytes - framing.closing();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      ByteRange r = ranges[i];
      set_content_range(part.get(), r, size);
      if (budget <= framing.part(i, part.get())) break;
      r.last = std::min(r.last, r.first + (budget - framing.part(i, part.get())) - 1);
      set_content_range(part.get(), r, size);
      std::string piece;
      if (!read_at(fd, r.first, r.last - r.first + 1, piece))
        return answer_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
      budget -= framing.part(i, part.get()) + piece.size();
      GBytes* bytes = bytes_of(std::move(piece));
      soup_multipart_append_part(multipart.get(), part.get(), bytes);
      g_bytes_unref(bytes);
    }
    auto* headers = soup_server_message_get_response_headers(msg);
    GBytes* body = nullptr;
    soup_multipart_to_message(multipart.get(), headers, &body);  // the type, with its boundary, too
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    if (head_only)
      soup_message_headers_set_content_length(headers, static_cast<goffset>(g_bytes_get_size(body)));
    else
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }

  static void set_content_range(SoupMessageHeaders* headers, const ByteRange& r, std::uint64_t size) {
    soup_message_headers_set_content_range(headers, static_cast<goffset>(r.first), static_cast<goffset>(r.last),
                                           static_cast<goffset>(size));
  }

  static void answer_head(SoupServerMessage* msg, guint status, const std::string& type, std::uint64_t length) {
    soup_server_message_set_status(msg, status, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  }

  // The whole file, read a piece at a time as the client takes it.
  static void stream_whole(SoupServerMessage* msg, std::unique_ptr<FileStream> stream, const std::string& mime,
                           bool head_only) {
    const std::uint64_t size = stream->end;
    if (head_only) return answer_head(msg, SOUP_STATUS_OK, mime, size);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    stream->context = g_main_context_get_thread_default();
    FileStream* s = stream.release();
    // The stream lives as long as the message.
    g_object_set_data_full(G_OBJECT(msg), "vorlin-file-stream", s,
                           [](gpointer p) { delete static_cast<FileStream*>(p); });
    g_signal_connect(
        msg, "wrote-chunk",
        G_CALLBACK(+[](SoupServerMessage* m, gpointer data) { static_cast<FileStream*>(data)->schedule(m); }), s);
    g_signal_connect(
        msg, "finished",
        G_CALLBACK(+[](SoupServerMessage*, gpointer data) { static_cast<FileStream*>(data)->finished = true; }), s);
    if (!s->next(msg)) {
      soup_message_headers_set_content_length(headers, 0);
      soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
      soup_message_body_complete(soup_server_message_get_response_body(msg));
    }
  }

  // ---- lifecycle --------------------------------------------------------

  // Runs once the headers are in, before any body is read: a request that
  // cannot be answered is refused here, and no request body is ever kept,
  // since the server answers reads only. The server itself refuses a decoded
  // path with a ".." segment (400) before any handler runs; a local-file
  // request is refused as forbidden like every other path outside the scope,
  // with its usual headers.
  static void on_got_headers(SoupServerMessage* msg, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (auto* c = d->connection_of(msg)) {
      c->between_requests = false;
      c->first_head_in = true;
      if (d->authorised(msg)) c->authenticated = true;
    }
    d->touch(msg);
    if (!d->keep_alive)
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    auto* response = soup_server_message_get_response_headers(msg);
    if (soup_server_message_get_status(msg) == SOUP_STATUS_BAD_REQUEST) {
      GUri* uri = soup_server_message_get_uri(msg);
      const char* path = uri ? g_uri_get_path(uri) : nullptr;
      if (!path || !std::string_view(path).starts_with(kLocalFileRoute)) return;
      local_file_headers(msg);
      if (d->authorised(msg)) soup_message_headers_replace(response, "Access-Control-Allow-Origin", d->origin.c_str());
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    if (!d->authorised(msg)) {
      soup_message_headers_replace(response, "Connection", "close");
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    } else if (!reads_only(msg)) {
      soup_message_headers_replace(response, "Connection", "close");
      refuse_method(msg);
    }
  }

  // "address:port" of a connection's peer; empty when it has none.
  static std::string peer_of(GSocketAddress* remote) {
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return {};
    auto* inet = G_INET_SOCKET_ADDRESS(remote);
    gchar* address = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string peer = std::string(address ? address : "") + ":" + std::to_string(g_inet_socket_address_get_port(inet));
    g_free(address);
    return peer;
  }

  Connection* connection_of(SoupServerMessage* msg) {
    // A connection handed over as a stream has no socket on the HTTP
    // server's side; its peer's address and port tell it apart. The port
    // alone would not: any 127.x.y.z reaches a listener on 127.0.0.1, so
    // another process can take the page's port number on another address.
    const std::string peer = peer_of(soup_server_message_get_remote_address(msg));
    if (peer.empty()) return nullptr;
    for (auto& c : open)
      if (c.peer == peer) return &c;
    return nullptr;
  }

  // A request arrived or a piece of an answer went out.
  void touch(SoupServerMessage* msg) {
    if (auto* c = connection_of(msg)) c->last_active = std::chrono::steady_clock::now();
  }

  // At the cap, a new connection takes the place of the oldest one that has
  // not shown the secret, or else of the page's own one idle longest (a
  // stalled answer the client stopped reading), so another local process
  // holding connections cannot make the page wait out the idle time. The
  // one given up is shut down; its descriptor goes once the HTTP server has
  // seen the end. False when nothing can give way.
  bool make_room() {
    std::size_t closing = 0;
    Connection* victim = nullptr;
    for (auto& c : open) {
      if (c.closing) {
        ++closing;
        continue;
      }
      if (!c.authenticated) {
        if (!victim || victim->authenticated) victim = &c;
      } else if (!victim || (victim->authenticated && c.last_active < victim->last_active)) {
        victim = &c;
      }
    }
    // Connections being shut down still hold descriptors: never more than
    // the cap of them, so the total stays bounded however fast they come.
    if (!victim || closing >= limits.max_connections) return false;
    log::target(kLogTarget)
        .debug("connection given up to make room ({})", victim->authenticated ? "idle longest" : "without the secret");
    victim->closing = true;
    g_socket_shutdown(victim->socket, TRUE, TRUE, nullptr);
    return true;
  }

  // The socket's own time-out ends a connection silent from its start, but
  // neither one kept after an answer while it waits for the next request nor
  // one that trickles its first head a byte at a time: those are ended here,
  // the kept ones once they have waited the idle time, a new one when its
  // first head is not in by the head time after it was accepted.
  static gboolean sweep(gpointer self) {
    auto* d = static_cast<Impl*>(self);
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : d->open) {
      if (c.closing) continue;
      const bool idle_out =
          c.between_requests && now - c.last_active >= std::chrono::seconds(d->limits.idle_timeout_seconds);
      const bool head_late =
          !c.first_head_in && now - c.accepted >= std::chrono::seconds(d->limits.head_timeout_seconds);
      if (!idle_out && !head_late) continue;
      c.closing = true;
      g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    }
    return G_SOURCE_CONTINUE;
  }

  // Every connection comes through here first: the cap, then the idle
  // time-out, then the HTTP server.
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    std::size_t live = 0;
    for (const auto& c : d->open) live += c.closing ? 0 : 1;
    if (live >= d->limits.max_connections && !d->make_room()) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return TRUE;
    }
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, d->limits.idle_timeout_seconds);
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    d->open.push_back(Connection{connection, socket, peer_of(remote), false, false, std::chrono::steady_clock::now()});
    g_object_weak_ref(G_OBJECT(connection), &Impl::on_connection_gone, d);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(d->server, G_IO_STREAM(connection), local, remote, &error)) {
      log::target(kLogTarget).debug("connection refused: {}", error ? error->message : "");
      g_clear_error(&error);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    return TRUE;
  }

  static void on_connection_gone(gpointer self, GObject* gone) {
    auto& open = static_cast<Impl*>(self)->open;
    open.remove_if([gone](const Connection& c) { return G_OBJECT(c.stream) == gone; });
  }

  // The HTTP server keeps a connection open after an answer only while it
  // has a listener of its own; every connection here is accepted by the
  // service below and handed over as a stream. So it gets one no client can
  // reach: a local socket whose name is gone as soon as it listens (bound
  // first, since an unbound one would take a reachable abstract name).
  // False when none could be made: connections then close after each answer.
  bool give_unreachable_listener() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("vorlintashmer-XXXXXX", &error);
    GSocket* socket = nullptr;
    if (dir) {
      gchar* path = g_build_filename(dir, "s", nullptr);
      socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
      sockaddr_un name{};
      name.sun_family = AF_UNIX;
      const bool fits = std::string_view(path).size() < sizeof name.sun_path;
      if (fits) std::copy_n(path, std::string_view(path).size(), name.sun_path);
      GSocketAddress* address = socket && fits ? g_socket_address_new_from_native(&name, sizeof name) : nullptr;
      const bool bound = address && g_socket_bind(socket, address, FALSE, &error);
      if (address) g_object_unref(address);
      ::unlink(path);
      ::rmdir(dir);
      if (!bound || !g_socket_listen(socket, &error) || !soup_server_listen_socket(server, socket, {}, &error))
        g_clear_object(&socket);
      g_free(path);
      g_free(dir);
    }
    if (!socket) {
      log::target(kLogTarget)
          .warn("connections close after each answer: {}", error ? error->message : "no room for a socket name");
      g_clear_error(&error);
      return false;
    }
    g_object_unref(socket);  // the server holds it
    return true;
  }

  Result<void> listen() {
    server = soup_server_new("server-header", "", nullptr);
    keep_alive = give_unreachable_listener();
    g_signal_connect(server, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                       g_signal_connect(msg, "got-headers", G_CALLBACK(&Impl::on_got_headers), self);
                       auto touch = +[](SoupServerMessage* m, gpointer self) { static_cast<Impl*>(self)->touch(m); };
                       g_signal_connect(msg, "wrote-chunk", G_CALLBACK(touch), self);
                       g_signal_connect(msg, "wrote-body", G_CALLBACK(touch), self);
                     }),
                     this);
    g_signal_connect(server, "request-finished", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                       auto* d = static_cast<Impl*>(self);
                       if (auto* c = d->connection_of(msg)) {
                         c->between_requests = true;
                         c->last_active = std::chrono::steady_clock::now();
                       }
                     }),
                     this);
    sweeper = g_timeout_source_new_seconds(1);
    g_source_set_callback(sweeper, &Impl::sweep, this, nullptr);
    g_source_attach(sweeper, context);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          static_cast<Impl*>(self)->handle(msg);
        },
        this, nullptr);
    // The web view keeps the page's local storage per origin, port included:
    // the same port every run keeps the user's theme, defaults and
    // statistics. When it is taken (a second instance), any free port will do.
    service = g_socket_service_new();
    // Room in the kernel's queue for a burst of connections, so the page's
    // own are not dropped and retried seconds later while another process
    // floods the port; the cap below still bounds what is accepted.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(service), 128);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GError* error = nullptr;
    guint16 bound = 0;
    for (guint16 want : {kPreferredPort, guint16{0}}) {
      if (error) g_clear_error(&error);
      GSocketAddress* address = g_inet_socket_address_new(loopback, want);
      GSocketAddress* effective = nullptr;
      if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                        G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error)) {
        bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
      }
      g_object_unref(address);
      if (bound) break;
    }
    g_object_unref(loopback);
    if (!bound) {
      std::string text = std::string("Failed to start the page server: ") + (error ? error->message : "no port");
      g_clear_error(&error);
      return err(text);
    }
    g_signal_connect(service, "incoming", G_CALLBACK(&Impl::on_incoming), this);
    g_socket_service_start(service);
    port = bound;
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
    return {};
  }

  void shut_down() {
    if (sweeper) {
      g_source_destroy(sweeper);
      g_source_unref(sweeper);
      sweeper = nullptr;
    }
    if (service) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
      service = nullptr;
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    // Whatever outlives the server no longer reports to it.
    for (auto& c : open) g_object_weak_unref(G_OBJECT(c.stream), &Impl::on_connection_gone, this);
    open.clear();
  }
};

PageServer::PageServer(const config::AssetStore& assets, std::string csp, LocalFileAllowed local_file_allowed,
                       Limits limits)
    : impl_(std::make_unique<Impl>(assets, std::move(csp), std::move(local_file_allowed), limits)) {}

PageServer::~PageServer() {
  if (impl_->thread.joinable()) {
    // Quit from inside the loop, so a loop that has not started running yet
    // still sees it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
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
