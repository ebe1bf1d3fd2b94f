// The page server on a real loopback socket, asked with plain HTTP/1.1.

#include "shell/server/page_server.hpp"

#include <brotli/encode.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "support/temp_dir.hpp"

// Stands in for the C library's getrandom in this test program, so a test
// can see where the server's secrets come from; it passes through to the
// system otherwise.
static std::atomic<bool> g_fixed_entropy{false};
extern "C" ssize_t getrandom(void* buf, size_t length, unsigned flags) {
  if (g_fixed_entropy) {
    std::memset(buf, 0x2a, length);
    return static_cast<ssize_t>(length);
  }
  return ::syscall(SYS_getrandom, buf, length, flags);
}

namespace vorlin::shell {
namespace {

namespace fs = std::filesystem;
using config::AssetStore;
using config::EmbeddedAsset;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' asset: $ORIGIN blob: data:; "
    "style-src 'unsafe-inline' 'self'; connect-src 'self' ipc: $ORIGIN";

// The policy as served by a server at `origin`.
std::string served_policy(const std::string& origin) {
  return std::regex_replace(kPolicy, std::regex(R"(\$ORIGIN)"), origin);
}

std::string brotli(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A small store of its own, so the lookup rules are tested on known rows.
struct TestStore {
  struct File {
    std::string path, text, mime;
  };
  std::vector<File> files = {
      {"/index.html", "<!doctype html><title>page</title><script nonce=\"__VORLIN_SCRIPT_NONCE__\"></script>",
       "text/html"},
      {"/assets/app.js", "console.log(1)", "text/javascript"},
      {"/docs.html", "<p>docs</p>", "text/html"},
      {"/guide/index.html", "<p>guide</p>", "text/html"},
      {"/a b.txt", "spaced", "text/plain"},
  };
  std::vector<std::string> streams;
  std::vector<EmbeddedAsset> rows;
  std::vector<std::string_view> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  std::unique_ptr<AssetStore> store;

  static inline TestStore* current = nullptr;
  static const EmbeddedAsset* lookup(std::string_view p) {
    for (auto& r : current->rows)
      if (r.path == p) return &r;
    return nullptr;
  }

  TestStore() {
    for (auto& f : files) streams.push_back(brotli(f.text));
    for (std::size_t i = 0; i < files.size(); ++i)
      rows.push_back({files[i].path, streams[i], files[i].text.size(), files[i].mime});
    current = this;
    store = std::make_unique<AssetStore>(rows, &lookup, hashes);
  }
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

Response parse_response(const std::string& raw) {
  Response r;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::string head = raw.substr(0, head_end);
  r.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  r.status = std::atoi(head.substr(9, 3).c_str());
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
    }
    pos = e + 2;
  }
  return r;
}

// A client connection that gives up on a silent server after a few seconds.
GSocketConnection* connect_to(int port) {
  GError* error = nullptr;
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* conn = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, &error);
  EXPECT_NE(conn, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  g_object_unref(client);
  if (conn) g_socket_set_timeout(g_socket_connection_get_socket(conn), 10);
  return conn;
}

// Sends `request` as it stands over a fresh connection and reads to the end.
// Everything the server sends on `conn` until it ends the connection.
std::string read_to_end(GSocketConnection* conn) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  std::string raw;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

Response raw_request(int port, const std::string& request) {
  GSocketConnection* conn = connect_to(port);
  if (!conn) return {};
  GError* error = nullptr;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  EXPECT_TRUE(g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, &error));
  g_clear_error(&error);
  std::string raw = read_to_end(conn);
  g_object_unref(conn);
  return parse_response(raw);
}

// One request over a fresh connection, read to the end.
Response http_get(int port, const std::string& path, const std::vector<std::string>& extra_headers,
                  const std::string& method = "GET") {
  std::string req = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
  for (auto& h : extra_headers) req += h + "\r\n";
  req += "\r\n";
  Response r = raw_request(port, req);
  EXPECT_NE(r.status, 0) << "no answer to " << method << " " << path;
  return r;
}

// A connection kept for several requests, each answer read to its length.
struct KeptConnection {
  GSocketConnection* conn = nullptr;
  std::string pending;  // read past the last answer
  explicit KeptConnection(int port) : conn(connect_to(port)) {}
  ~KeptConnection() {
    if (conn) g_object_unref(conn);
  }
  bool send(const std::string& request) {
    return conn && g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), request.data(),
                                             request.size(), nullptr, nullptr, nullptr);
  }
  // Reads more; false at the end of the connection or on an error.
  bool fill() {
    char buf[65536];
    gssize n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn)), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // The next answer, or status 0 when the connection ended first.
  Response next() {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {};
    Response r = parse_response(pending.substr(0, head_end + 4));
    const std::size_t length = std::stoull("0" + r.header("content-length"));
    while (pending.size() < head_end + 4 + length)
      if (!fill()) return {};
    r.body = pending.substr(head_end + 4, length);
    pending.erase(0, head_end + 4 + length);
    return r;
  }
  // True when the server ends the connection with nothing more to read.
  bool ends() { return pending.empty() && !fill(); }
};

std::string request_line(const std::string& path, const std::vector<std::string>& headers) {
  std::string req = "GET " + path + " HTTP/1.1\r\n";
  for (auto& h : headers) req += h + "\r\n";
  return req + "\r\n";
}

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

class PageServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path scope = dir / "appdata";

  static void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
  }
  TestStore assets;
  std::unique_ptr<PageServer> server;
  int port = 0;

  void SetUp() override {
    fs::create_directories(scope);
    server = std::make_unique<PageServer>(*assets.store, kPolicy, [this](const fs::path& p) {
      auto rel = p.lexically_normal().lexically_relative(scope);
      return !rel.empty() && *rel.begin() != "..";
    });
    auto started = server->start();
    ASSERT_TRUE(started.ok()) << started.error();
    std::smatch m;
    std::string origin = server->origin();
    ASSERT_TRUE(std::regex_match(origin, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << origin;
    port = std::stoi(m[1]);
  }

  std::vector<std::string> auth(std::vector<std::string> more = {}) const {
    more.push_back("Host: 127.0.0.1:" + std::to_string(port));
    more.push_back("Cookie: other=1; " + std::string(PageServer::kSecretCookie) + "=" + server->secret());
    return more;
  }
  Response get(const std::string& path, std::vector<std::string> more = {}) {
    return http_get(port, path, auth(std::move(more)));
  }
  std::string local_path(const fs::path& p) const {
    std::string url = server->local_file_url(p);
    return url.substr(server->origin().size());
  }
};

TEST_F(PageServerTest, PagePathsFallBackToThePageDocument) {
  const std::string index = assets.files[0].text.substr(0, 34);
  struct Case {
    std::string path, starts_with, type;
  } cases[] = {
      {"/", index, "text/html"},
      {"/settings", index, "text/html"},
      {"/settings/", index, "text/html"},
      {"/favicon-32x32.png", index, "text/html"},
      {"/site.webmanifest", index, "text/html"},
      {"/docs", "<p>docs</p>", "text/html"},     // name + ".html"
      {"/guide/", "<p>guide</p>", "text/html"},  // name + "/index.html"
      {"/a%20b.txt", "spaced", "text/plain"},    // percent-decoded
      {"/assets/app.js", "console.log(1)", "text/javascript"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = get(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, c.starts_with.size()), c.starts_with);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(r.headers.count("content-security-policy"), c.type == "text/html" ? 1u : 0u);
  }
}

TEST_F(PageServerTest, HtmlAnswersCarryThePolicyWithScriptSourcesAdded) {
  Response r = get("/");
  ASSERT_EQ(r.status, 200);
  std::string csp = r.header("content-security-policy");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re(nonce="([A-Za-z0-9_-]{22})")re"))) << r.body;
  EXPECT_EQ(csp, served_policy(server->origin()) + "; script-src 'self' 'nonce-" + m[1].str() +
                     "' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_THAT(csp, HasSubstr("; style-src 'unsafe-inline' 'self'; "));
  // A fresh nonce for every answer.
  Response again = get("/");
  EXPECT_NE(again.header("content-security-policy"), csp);
}

TEST(RewritePolicy, ExtendsScriptSrcOnlyAndLeavesExemptDirectivesAlone) {
  std::string html = "<script nonce=__VORLIN_SCRIPT_NONCE__></script><style nonce=__VORLIN_STYLE_NONCE__></style>";
  std::string csp = rewrite_policy("default-src 'self';  script-src 'self' blob:; style-src 'unsafe-inline'", html,
                                   {"'sha256-X='", "'sha256-X='"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"(nonce=([A-Za-z0-9_-]+)>)")));
  EXPECT_EQ(csp, "default-src 'self'; script-src 'self' blob: 'nonce-" + m[1].str() +
                     "' 'sha256-X=' 'sha256-X='; style-src 'unsafe-inline'");
  EXPECT_THAT(html, HasSubstr("__VORLIN_STYLE_NONCE__"));

  std::string plain = "<p>no scripts</p>";
  EXPECT_EQ(rewrite_policy("default-src 'self'", plain, {}), "default-src 'self'");
  EXPECT_EQ(rewrite_policy("default-src 'self'", plain, {"'sha256-Y='"}),
            "default-src 'self'; script-src 'self' 'sha256-Y='");

  std::string styled = "<style nonce=__VORLIN_STYLE_NONCE__></style>";
  std::string not_exempt = rewrite_policy("style-src 'unsafe-inline'", styled, {}, {});
  EXPECT_THAT(not_exempt, ::testing::StartsWith("style-src 'unsafe-inline' 'self' 'nonce-"));
  EXPECT_THAT(styled, Not(HasSubstr("__VORLIN_STYLE_NONCE__")));
}

TEST_F(PageServerTest, RefusesRequestsWithoutTheSecretOrForAnotherHost) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const std::string cookie = "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server->secret();
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"no cookie", {host}, 403},
      {"wrong secret", {host, "Cookie: " + std::string(PageServer::kSecretCookie) + "=nope"}, 403},
      {"secret in another cookie's name",
       {host, "Cookie: x" + std::string(PageServer::kSecretCookie) + "=" + server->secret()},
       403},
      {"other host", {"Host: localhost:" + std::to_string(port), cookie}, 403},
      {"rebinding name", {"Host: evil.example:" + std::to_string(port), cookie}, 403},
      {"both right", {host, cookie}, 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = http_get(port, "/", c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "");
    }
  }
  Response local = http_get(port, local_path(scope / "x"), {host});
  EXPECT_EQ(local.status, 403);
  EXPECT_EQ(http_get(port, "/", auth(), "POST").status, 405);
}

// What the Cookie header may look like and still carry the run's secret:
// libsoup reads it as a "name=value; ..." list, so a quoted value counts
// unquoted and a name in any case, and of a name given twice the first.
TEST_F(PageServerTest, TheSecretCookieAsLibsoupReadsTheCookieList) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const std::string name(PageServer::kSecretCookie), secret = server->secret();
  struct Case {
    std::string what;
    std::vector<std::string> cookies;  // one Cookie header each
    int status;
  } cases[] = {
      {"alone", {name + "=" + secret}, 200},
      {"among others", {"a=1;" + name + "=" + secret + "; b=\"2\""}, 200},
      {"spaced", {" " + name + " = " + secret + " "}, 200},
      {"quoted", {name + "=\"" + secret + "\""}, 200},
      {"name in capitals", {"VORLIN_SECRET=" + secret}, 200},
      {"in a second Cookie header", {"a=1", name + "=" + secret}, 200},
      {"given twice, the right one first", {name + "=" + secret + "; " + name + "=nope"}, 200},
      {"given twice, the right one last", {name + "=nope; " + name + "=" + secret}, 403},
      {"after a comma", {"a=1, " + name + "=" + secret}, 403},
      {"inside another cookie's quoted value", {"a=\"x;" + name + "=" + secret + "\""}, 403},
      {"with a byte more", {name + "=" + secret + "x"}, 403},
      {"cut short", {name + "=" + secret.substr(1)}, 403},
      {"empty", {name + "="}, 403},
      {"without a value", {name}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> headers = {host};
    for (const auto& cookie : c.cookies) headers.push_back("Cookie: " + cookie);
    Response r = http_get(port, "/", headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(PageServerTest, LocalFilesInsideTheScope) {
  std::string video(5'000'000, '\0');
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7 % 251);
  put(scope / "assets" / "clip.mp4", video);
  put(scope / "assets" / "a b#%?.png", "picture");

  Response whole = get(local_path(scope / "assets" / "clip.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, video);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.header("access-control-allow-origin"), server->origin());

  Response odd = get(local_path(scope / "assets" / "a b#%?.png"));
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body, "picture");
  EXPECT_EQ(odd.header("content-type"), "image/png");

  // A file from disk can never be a document or a script of the page: it is
  // sandboxed, never sniffed, and anything runnable goes out as opaque bytes.
  struct Typed {
    std::string name, content, type;
  } typed[] = {
      {"page.html", "<script>parent.__VORLIN__.invoke('x')</script>", "application/octet-stream"},
      {"page.htm", "<script>1</script>", "application/octet-stream"},
      {"code.js", "parent.__VORLIN__.invoke('x')", "application/octet-stream"},
      {"style.css", "body{}", "application/octet-stream"},
      {"noext", "<html><script>1</script></html>", "application/octet-stream"},
      {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>", "image/svg+xml"},
      {"notes.txt", "plain", "text/plain"},
  };
  for (auto& t : typed) {
    SCOPED_TRACE(t.name);
    put(scope / "assets" / t.name, t.content);
    Response r = get(local_path(scope / "assets" / t.name));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, t.content);
    EXPECT_EQ(r.header("content-type"), t.type);
    EXPECT_EQ(r.header("content-security-policy"), "sandbox");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }

  struct Case {
    std::string range;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-", 0, 1'023'999},                // capped at 1,024,000 bytes
      {"bytes=4500000-", 4'500'000, 4'999'999},  // to the end, under the cap
      {"bytes=100-199", 100, 199},
      {"bytes=-10", 4'999'990, 4'999'999},
      {"bytes=4999990-9999999", 4'999'990, 4'999'999},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.range);
    Response r = get(local_path(scope / "assets" / "clip.mp4"), {"Range: " + c.range});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, video.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(r.header("content-range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/5000000");
    EXPECT_EQ(r.header("content-type"), "video/mp4");
    EXPECT_EQ(r.header("access-control-allow-origin"), server->origin());
  }

  Response multi = get(local_path(scope / "assets" / "clip.mp4"), {"Range: bytes=0-9,20-29"});
  EXPECT_EQ(multi.status, 206);
  EXPECT_THAT(multi.header("content-type"), ::testing::StartsWith("multipart/byteranges; boundary="));
  EXPECT_THAT(multi.body, HasSubstr("Content-Range: bytes 0-9/5000000"));
  EXPECT_THAT(multi.body, HasSubstr("Content-Range: bytes 20-29/5000000"));
  EXPECT_THAT(multi.body, HasSubstr(video.substr(20, 10)));

  Response past = get(local_path(scope / "assets" / "clip.mp4"), {"Range: bytes=6000000-"});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("content-range"), "bytes */5000000");
}

TEST_F(PageServerTest, LocalFilesOutsideTheScopeOrUnreadable) {
  TempDir elsewhere;
  write_file(elsewhere / "private.mp4", "secret");
  write_file(scope / "inside.txt", "in");
  fs::create_directories(scope / "sub");
  fs::create_symlink(elsewhere / "private.mp4", scope / "link.mp4");

  struct Case {
    std::string what, path;
    int status;
  } cases[] = {
      {"never allowed", local_path(elsewhere / "private.mp4"), 403},
      {"climbs with ..", local_path(scope / "sub" / ".." / "inside.txt"), 403},
      {"climbs out with ..", local_path(scope / ".." / ".." / elsewhere.path().relative_path() / "private.mp4"), 403},
      {"relative path", "/asset/inside.txt", 403},
      {"link leading out", local_path(scope / "link.mp4"), 403},
      {"missing file", local_path(scope / "missing.mp4"), 500},
      {"a folder", local_path(scope / "sub"), 500},
      {"inside", local_path(scope / "inside.txt"), 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(r.header("access-control-allow-origin"), server->origin());
    EXPECT_EQ(r.header("content-security-policy"), "sandbox");
  }
}

// A link swapped in between the scope check and the open, over and over
// while the page asks: no answer ever carries the file outside the scope.
TEST_F(PageServerTest, ALinkSwappedInAfterTheCheckNeverServesAFileOutsideTheScope) {
  TempDir elsewhere;
  const std::string secret = "outside the scope";
  write_file(elsewhere / "private.txt", secret);
  fs::create_directories(elsewhere / "folder");
  write_file(elsewhere / "folder" / "shown.txt", secret);
  // The swapped name is either a file of the scope or a link out of it;
  // the same for a folder of the path.
  fs::create_directories(scope / "real-folder");
  write_file(scope / "real-folder" / "shown.txt", "inside");
  write_file(scope / "shown.txt", "inside");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path file = scope / "shown.txt", folder = scope / "folder";
    for (bool link = false; !stop; link = !link) {
      std::error_code ec;
      if (link) {
        fs::create_symlink(elsewhere / "private.txt", scope / ".next", ec);
        fs::create_directory_symlink(elsewhere / "folder", scope / ".next-folder", ec);
      } else {
        write_file(scope / ".next", "inside");
        fs::create_directory_symlink(scope / "real-folder", scope / ".next-folder", ec);
      }
      fs::rename(scope / ".next", file, ec);
      fs::rename(scope / ".next-folder", folder, ec);
    }
  });
  int inside = 0, leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    Response r = get(local_path(i % 2 ? scope / "shown.txt" : scope / "folder" / "shown.txt"));
    if (r.body == secret) ++leaked;
    if (r.status == 200 && r.body == "inside") ++inside;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  // The race ran: the file of the scope was answered in between.
  EXPECT_GT(inside, 0);
}

TEST(ParseByteRanges, Table) {
  using K = RangeRequest::Kind;
  struct Case {
    std::string header;
    K kind;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"bytes=0-", K::kRanges, {{0, 999}}},
      {"bytes=0-0", K::kRanges, {{0, 0}}},
      {"bytes=10-20, 30-", K::kRanges, {{10, 20}, {30, 999}}},
      {"bytes=-100", K::kRanges, {{900, 999}}},
      {"bytes=-5000", K::kRanges, {{0, 999}}},
      {"bytes=990-5000", K::kRanges, {{990, 999}}},
      {"BYTES=1-2", K::kRanges, {{1, 2}}},
      {"bytes=1000-", K::kUnsatisfiable, {}},
      {"bytes=2000-3000,-0", K::kUnsatisfiable, {}},
      // Malformed: refused, never read as "the whole file".
      {"bytes=5-1", K::kUnsatisfiable, {}},
      {"bytes=-5-10", K::kUnsatisfiable, {}},
      {"bytes=0-18446744073709551616", K::kUnsatisfiable, {}},
      {"bytes=18446744073709551616-", K::kUnsatisfiable, {}},
      {"bytes=abc", K::kUnsatisfiable, {}},
      {"bytes=1-x", K::kUnsatisfiable, {}},
      {"bytes=", K::kUnsatisfiable, {}},
      {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15",
       K::kRanges,
       {{0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {4, 4},
        {5, 5},
        {6, 6},
        {7, 7},
        {8, 8},
        {9, 9},
        {10, 10},
        {11, 11},
        {12, 12},
        {13, 13},
        {14, 14},
        {15, 15}}},
      {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16",
       K::kUnsatisfiable,
       {}},
      // Another unit is ignored, as HTTP allows.
      {"items=0-1", K::kWhole, {}},
      {"", K::kWhole, {}},
      {"bytes = 0-1", K::kWhole, {}},
      // The list as it was asked: empty items dropped, ranges in request
      // order, overlapping ones kept apart, one past the file left out.
      {" bytes=0-1,,2-3 ", K::kRanges, {{0, 1}, {2, 3}}},
      {"bytes=20-29,0-9", K::kRanges, {{20, 29}, {0, 9}}},
      {"bytes=0-9,5-14", K::kRanges, {{0, 9}, {5, 14}}},
      {"bytes=0-9,2000-3000", K::kRanges, {{0, 9}}},
      {"bytes=\t5 - 10\t", K::kRanges, {{5, 10}}},
      {"bytes=-0", K::kUnsatisfiable, {}},
      {"bytes=+5-10", K::kUnsatisfiable, {}},
      {"bytes=\"0-1\"", K::kUnsatisfiable, {}},
      {"bytes=0-1,\"2-3,4-5\"", K::kUnsatisfiable, {}},
      {"bytes=0-1\v", K::kUnsatisfiable, {}},
      {"bytes=0-1,\f2-3", K::kUnsatisfiable, {}},
      {"bytes=0-1\r\n", K::kUnsatisfiable, {}},
      {std::string("bytes=0-1\0x", 11), K::kUnsatisfiable, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.header);
    RangeRequest r = parse_byte_ranges(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.ranges, c.ranges);
  }
}

// A multipart/byteranges body read strictly: "--" boundary CRLF, the part's
// headers, CRLF, its bytes, CRLF, and so on, "--" boundary "--" CRLF at the
// end; nothing but an empty line before the first part and nothing after the
// last. Empty when the framing is broken.
struct Part {
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
std::optional<std::vector<Part>> read_multipart(const std::string& body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.find(delimiter);
  if (at == std::string::npos || (at != 0 && body.substr(0, at) != "\r\n")) return std::nullopt;
  at += delimiter.size();
  std::vector<Part> parts;
  while (body.compare(at, 4, "--\r\n") != 0) {
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) return std::nullopt;
    Response head = parse_response("HTTP/1.1 206 x\r\n" + body.substr(at + 2, head_end + 4 - (at + 2)));
    parts.push_back({head.headers, body.substr(head_end + 4, next - head_end - 4)});
    at = next + 2 + delimiter.size();
  }
  if (at + 4 != body.size()) return std::nullopt;
  return parts;
}

// The Range headers a player or a stranger may send, answered over the wire:
// the status, the Content-Range and the bytes, every part of a multi-range
// answer framed and typed, and a HEAD promising the length a GET sends.
TEST_F(PageServerTest, RangeHeadersAnswerTheirStatusRangeAndBytes) {
  std::string letters(1000, '\0');
  for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 26);
  put(scope / "letters.txt", letters);
  const std::string path = local_path(scope / "letters.txt");
  struct Case {
    std::string range;
    int status;
    std::vector<ByteRange> parts;  // one: a plain 206; several: multipart
  } cases[] = {
      {"bytes=900-", 206, {{900, 999}}},
      {"bytes=-100", 206, {{900, 999}}},
      {"bytes=-5000", 206, {{0, 999}}},
      {"bytes=990-5000", 206, {{990, 999}}},
      {"BYTES=1-2", 206, {{1, 2}}},
      {"bytes=0-9,2000-3000", 206, {{0, 9}}},
      {"bytes=0-9,20-29", 206, {{0, 9}, {20, 29}}},
      {"bytes=20-29,0-9", 206, {{20, 29}, {0, 9}}},
      {"bytes=0-9,5-14", 206, {{0, 9}, {5, 14}}},
      {"bytes=0-1,,2-3", 206, {{0, 1}, {2, 3}}},
      {"bytes=1000-", 416, {}},
      {"bytes=-0", 416, {}},
      {"bytes=5-1", 416, {}},
      {"bytes=abc", 416, {}},
      {"bytes=", 416, {}},
      {"bytes=0-1,\"2-3\"", 416, {}},
      {"bytes=0-1\v", 416, {}},
      {"items=0-1", 200, {}},
  };
  auto content_range = [](const ByteRange& r) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/1000";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Response r = get(path, {"Range: " + c.range});
    ASSERT_EQ(r.status, c.status);
    Response head = http_get(port, path, auth({"Range: " + c.range}), "HEAD");
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    if (c.status == 416) {
      EXPECT_EQ(r.header("content-range"), "bytes */1000");
      EXPECT_EQ(r.body, "");
      continue;
    }
    EXPECT_EQ(head.header("content-length"), std::to_string(r.body.size()));
    if (c.status == 200) {
      EXPECT_EQ(r.header("content-range"), "");
      EXPECT_EQ(r.body, letters);
      continue;
    }
    if (c.parts.size() == 1) {
      const ByteRange& want = c.parts[0];
      EXPECT_EQ(r.header("content-type"), "text/plain");
      EXPECT_EQ(r.header("content-range"), content_range(want));
      EXPECT_EQ(head.header("content-range"), content_range(want));
      EXPECT_EQ(r.body, letters.substr(want.first, want.last - want.first + 1));
      continue;
    }
    const std::string multipart = "multipart/byteranges; boundary=";
    ASSERT_THAT(r.header("content-type"), ::testing::StartsWith(multipart));
    EXPECT_THAT(head.header("content-type"), ::testing::StartsWith(multipart));
    EXPECT_EQ(r.header("content-range"), "");
    auto parts = read_multipart(r.body, r.header("content-type").substr(multipart.size()));
    ASSERT_TRUE(parts.has_value()) << r.body;
    ASSERT_EQ(parts->size(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const ByteRange& want = c.parts[i];
      EXPECT_EQ((*parts)[i].headers, (std::map<std::string, std::string>{{"content-range", content_range(want)},
                                                                         {"content-type", "text/plain"}}));
      EXPECT_EQ((*parts)[i].body, letters.substr(want.first, want.last - want.first + 1)) << i;
    }
  }
}

TEST_F(PageServerTest, MalformedOrManyRangesAnswer416AndMultipartStaysWithinTheCap) {
  std::string video(5'000'000, 'v');
  put(scope / "clip.mp4", video);
  const std::string path = local_path(scope / "clip.mp4");
  std::string many = "bytes=0-0";
  for (int i = 1; i < 10'000; ++i) many += ",0-0";
  for (const std::string& range :
       std::vector<std::string>{"bytes=5-1", "bytes=-5-10", "bytes=0-18446744073709551616", many}) {
    SCOPED_TRACE(range.substr(0, 40));
    Response r = get(path, {"Range: " + range});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("content-range"), "bytes */5000000");
    EXPECT_EQ(r.body, "");
  }
  // Sixteen large ranges share one budget with their framing.
  std::string big = "bytes=0-99999";
  for (int i = 1; i < 16; ++i) big += "," + std::to_string(i * 200'000) + "-" + std::to_string(i * 200'000 + 99'999);
  Response r = get(path, {"Range: " + big});
  EXPECT_EQ(r.status, 206);
  EXPECT_LE(r.body.size(), PageServer::kMaxRangeBytes);
  EXPECT_GT(r.body.size(), PageServer::kMaxRangeBytes - 2'000);
  EXPECT_THAT(r.body, HasSubstr("Content-Range: bytes 0-99999/5000000"));
  // Sixteen small ranges come whole.
  std::string small = "bytes=0-9";
  for (int i = 1; i < 16; ++i) small += "," + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 9);
  Response s16 = get(path, {"Range: " + small});
  EXPECT_EQ(s16.status, 206);
  EXPECT_THAT(s16.body, HasSubstr("Content-Range: bytes 1500-1509/5000000"));
}

TEST_F(PageServerTest, RefusesTwoHostsAndAForeignAuthorityInTheTarget) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string cookie = "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server->secret() + "\r\n";
  const std::string ours = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string what, request;
    bool answered;
  } cases[] = {
      {"two hosts, both ours", "GET / HTTP/1.1\r\n" + host + host + cookie + "Connection: close\r\n\r\n", false},
      {"two hosts, one foreign",
       "GET / HTTP/1.1\r\nHost: evil.example\r\n" + host + cookie + "Connection: close\r\n\r\n", false},
      {"absolute target, foreign",
       "GET http://evil.example/ HTTP/1.1\r\n" + host + cookie + "Connection: close\r\n\r\n", false},
      {"absolute target, our host on another port",
       "GET http://127.0.0.1:1/ HTTP/1.1\r\n" + host + cookie + "Connection: close\r\n\r\n", false},
      {"absolute target, ours", "GET " + ours + "/ HTTP/1.1\r\n" + host + cookie + "Connection: close\r\n\r\n", true},
      {"plain", "GET / HTTP/1.1\r\n" + host + cookie + "Connection: close\r\n\r\n", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = raw_request(port, c.request);
    if (c.answered) {
      EXPECT_EQ(r.status, 200);
    } else {
      EXPECT_TRUE(r.status == 403 || r.status == 400) << r.status;
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(PageServerTest, AnUnauthenticatedBodyIsRefusedBeforeItIsRead) {
  const std::size_t length = 50u << 20;
  const std::size_t before = resident_bytes();
  GSocketConnection* conn = connect_to(port);
  ASSERT_NE(conn, nullptr);
  const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
                           "\r\n\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  ASSERT_TRUE(g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr));
  // The server may stop reading and close at any point; the body is sent
  // until then.
  std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < length; sent += chunk.size())
    if (!g_output_stream_write_all(out, chunk.data(), chunk.size(), nullptr, nullptr, nullptr)) break;
  std::string raw;
  char buf[4096];
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  for (gssize n; (n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0;) raw.append(buf, n);
  g_object_unref(conn);
  EXPECT_EQ(parse_response(raw).status, 403) << raw.substr(0, 200);
  EXPECT_LT(resident_bytes(), before + (8u << 20));
}

TEST_F(PageServerTest, LargeFilesStreamWithFlatMemoryWhileOtherRequestsAreAnswered) {
  const std::uint64_t size = 2ull << 30;
  const fs::path big = scope / "big.mp4";
  { std::ofstream f(big, std::ios::binary); }
  fs::resize_file(big, size);  // sparse: no disk, but every byte is read
  const std::size_t before = resident_bytes();

  Response head = http_get(port, local_path(big), auth(), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(size));
  EXPECT_EQ(head.body, "");

  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> done{false};
  std::string status_line;
  std::thread reader([&] {
    GSocketConnection* conn = connect_to(port);
    if (!conn) return done.store(true);
    std::string req = "GET " + local_path(big) + " HTTP/1.1\r\nConnection: close\r\n";
    for (auto& h : auth()) req += h + "\r\n";
    req += "\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), req.data(), req.size(), nullptr,
                              nullptr, nullptr);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
    std::vector<char> buf(1 << 20);
    bool in_body = false;
    std::string head_text;
    for (gssize n; (n = g_input_stream_read(in, buf.data(), buf.size(), nullptr, nullptr)) > 0;) {
      if (in_body) {
        received += static_cast<std::uint64_t>(n);
        continue;
      }
      head_text.append(buf.data(), n);
      if (auto end = head_text.find("\r\n\r\n"); end != std::string::npos) {
        status_line = head_text.substr(0, head_text.find("\r\n"));
        received += head_text.size() - end - 4;
        in_body = true;
      }
    }
    g_object_unref(conn);
    done = true;
  });
  std::vector<std::chrono::milliseconds> took_all;
  std::size_t peak = 0;
  while (!done) {
    auto t0 = std::chrono::steady_clock::now();
    Response page = get("/");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(page.status, 200);
    took_all.push_back(took);
    peak = std::max(peak, resident_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  EXPECT_EQ(status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(received.load(), size);
  // Page requests are answered between pieces: typically at once, and never
  // after a stall (a machine busy with other work may delay a single one).
  ASSERT_FALSE(took_all.empty());
  std::sort(took_all.begin(), took_all.end());
  EXPECT_LT(took_all[took_all.size() / 2].count(), 100);
  EXPECT_LT(took_all.back().count(), 1000);
  EXPECT_LT(peak, before + (32u << 20));
}

TEST_F(PageServerTest, OnlyRegularFilesAreAnswered) {
  const fs::path fifo = scope / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  Response r = get(local_path(fifo));
  EXPECT_EQ(r.status, 500);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The server still answers.
  EXPECT_EQ(get("/").status, 200);
}

// Idle connections past the cap cannot take the program's descriptors: with
// the limit of a common desktop session, 2,000 of them held open by another
// process leave this one room to work, and once they idle out the page is
// answered again.
TEST(PageServerLimits, IdleConnectionsNeitherExhaustDescriptorsNorStayForever) {
  TestStore assets;
  TempDir dir;
  PageServer server(
      *assets.store, kPolicy, [](const fs::path&) { return false; },
      PageServerLimits{.max_connections = 64, .idle_timeout_seconds = 1});
  ASSERT_TRUE(server.start().ok());
  const int port = std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::setrlimit(RLIMIT_NOFILE, &old);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 2000; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    char one = 1;
    (void)!::write(ready[1], &one, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The program's own work: two hundred files open at once.
  std::vector<int> files;
  for (int i = 0; i < 200; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const bool all_opened = std::all_of(files.begin(), files.end(), [](int fd) { return fd >= 0; });
  for (int fd : files)
    if (fd >= 0) ::close(fd);
  EXPECT_TRUE(all_opened);

  // The held connections idle out; the page is answered again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string cookie = "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server.secret();
  Response r = http_get(port, "/", {"Host: 127.0.0.1:" + std::to_string(port), cookie});
  EXPECT_EQ(r.status, 200);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

// A head that trickles in a byte at a time, never idle for the idle time, is
// ended at the head time; the page is answered meanwhile.
TEST(PageServerLimits, AHeadTricklingInIsEndedAtItsDeadlineWhileThePageIsServed) {
  TestStore assets;
  PageServer server(
      *assets.store, kPolicy, [](const fs::path&) { return false; },
      PageServerLimits{.max_connections = 8, .idle_timeout_seconds = 2, .head_timeout_seconds = 2});
  ASSERT_TRUE(server.start().ok());
  const int port = std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
  const std::vector<std::string> page = {"Host: 127.0.0.1:" + std::to_string(port),
                                         "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server.secret()};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string head =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: " + std::string(1000, 'a');
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> ended;
  int pages = 0;
  for (std::size_t i = 0; !ended && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10); ++i) {
    char c;
    const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
        ::send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL) != 1) {
      ended = std::chrono::steady_clock::now() - t0;
      break;
    }
    if (i % 4 == 0 && http_get(port, "/", page).status == 200) ++pages;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ::close(fd);
  ASSERT_TRUE(ended) << "the trickling head kept its connection for 10 s";
  EXPECT_GE(*ended, std::chrono::milliseconds(1500));
  EXPECT_LT(*ended, std::chrono::milliseconds(4500));
  EXPECT_GT(pages, 0);
}

// A kept connection waiting for its next request is idle: it times out.
TEST(PageServerLimits, AKeptConnectionWaitingForItsNextRequestIdlesOut) {
  TestStore assets;
  PageServer server(
      *assets.store, kPolicy, [](const fs::path&) { return false; },
      PageServerLimits{.max_connections = 4, .idle_timeout_seconds = 1});
  ASSERT_TRUE(server.start().ok());
  const int port = std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
  const std::vector<std::string> headers = {
      "Host: 127.0.0.1:" + std::to_string(port),
      "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server.secret()};
  KeptConnection kept(port);
  ASSERT_TRUE(kept.send(request_line("/", headers)));
  ASSERT_EQ(kept.next().status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(kept.ends());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(5));  // the client's own time-out is 10 s
}

// `count` connections to `port` that never send a byte, as another local
// process could hold them.
struct SilentConnections {
  std::vector<int> fds;
  SilentConnections(int port, int count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fds.push_back(fd);
    }
  }
  ~SilentConnections() {
    for (int fd : fds) ::close(fd);
  }
};

// A page request for the whole of `file`, sent over a connection of its own
// and not read yet: once the socket buffers are full the answer stalls, as
// it does for a paused player.
struct StalledDownload {
  GSocketConnection* conn = nullptr;
  StalledDownload(int port, const std::string& target, const std::string& secret) {
    conn = connect_to(port);
    if (!conn) return;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nCookie: " + std::string(PageServer::kSecretCookie) + "=" + secret +
                      "\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), req.data(), req.size(), nullptr,
                              nullptr, nullptr);
  }
  ~StalledDownload() {
    if (conn) g_object_unref(conn);
  }
  // Reads the answer to its end: the body's length, or nothing when the
  // server cut it short.
  std::optional<std::uint64_t> finish() {
    Response r = parse_response(read_to_end(conn));
    if (r.status != 200 || r.body.size() != std::stoull("0" + r.header("content-length"))) return std::nullopt;
    return r.body.size();
  }
};

class PageServerRoomTest : public ::testing::Test {
 protected:
  TestStore assets;
  TempDir dir;
  fs::path video = dir / "big.mp4";
  static constexpr std::uint64_t kVideoBytes = 24ull << 20;  // more than the socket buffers hold
  std::unique_ptr<PageServer> server;
  int port = 0;

  void start(std::size_t cap) {
    { std::ofstream(video.string()); }
    fs::resize_file(video, kVideoBytes);
    server = std::make_unique<PageServer>(
        *assets.store, kPolicy, [this](const fs::path& p) { return p == video; },
        PageServerLimits{.max_connections = cap, .idle_timeout_seconds = 30});
    ASSERT_TRUE(server->start().ok());
    port = std::stoi(server->origin().substr(server->origin().rfind(':') + 1));
  }
  std::vector<std::string> page_headers() const {
    return {"Host: 127.0.0.1:" + std::to_string(port),
            "Cookie: " + std::string(PageServer::kSecretCookie) + "=" + server->secret()};
  }
  std::unique_ptr<StalledDownload> stall() {
    auto d = std::make_unique<StalledDownload>(port, server->local_file_url(video).substr(server->origin().size()),
                                               server->secret());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return d;
  }
  // A page request over a fresh connection is answered, and soon.
  void expect_answered_promptly(const std::string& what) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get(port, "/", page_headers()).status, 200) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << what;
  }
};

// With the cap taken by connections that never showed the secret, the page's
// own requests make room at once instead of waiting out the idle time: a
// local process cannot starve the page. The page's own stalled answer keeps
// its place while a stranger's connection is there to give up.
TEST_F(PageServerRoomTest, ThePageIsAnsweredWhileStrangersHoldEveryConnection) {
  start(64);
  auto own = stall();
  ASSERT_NE(own->conn, nullptr);

  SilentConnections strangers(port, 200);
  ASSERT_EQ(strangers.fds.size(), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 3; ++i) expect_answered_promptly("request " + std::to_string(i));
  EXPECT_EQ(own->finish(), kVideoBytes);
}

// With every connection the page's own, the one idle longest makes room.
TEST_F(PageServerRoomTest, WithEveryConnectionAuthenticatedTheLongestIdleMakesRoom) {
  start(4);
  std::vector<std::unique_ptr<StalledDownload>> held;
  for (int i = 0; i < 4; ++i) held.push_back(stall());

  expect_answered_promptly("past the cap");
  EXPECT_EQ(held[0]->finish(), std::nullopt);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(held[i]->finish(), kVideoBytes) << i;
}

// A kept connection waiting between requests has moved no byte since its
// last answer: at the cap it gives way before answers still being sent.
TEST_F(PageServerRoomTest, AKeptConnectionWaitingBetweenRequestsMakesRoom) {
  start(4);
  KeptConnection kept(port);
  ASSERT_TRUE(kept.send(request_line("/", page_headers())));
  ASSERT_EQ(kept.next().status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::unique_ptr<StalledDownload>> held;
  for (int i = 0; i < 3; ++i) held.push_back(stall());

  expect_answered_promptly("past the cap");
  EXPECT_TRUE(kept.ends());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(held[i]->finish(), kVideoBytes) << i;
}

// Another process can reach the server from any 127.x.y.z and choose the
// same port number as one of the page's connections. Told apart by port
// alone, the page's secret would be credited to the stranger's connection,
// and at the cap the page's own would be the one given up.
TEST_F(PageServerRoomTest, AStrangerOnTheSamePortFromAnotherLoopbackAddressIsStillAStranger) {
  start(2);
  auto bound_socket = [](const char* address, std::uint16_t from_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(from_port);
    ::inet_pton(AF_INET, address, &me.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  };
  sockaddr_in server_address{};
  server_address.sin_family = AF_INET;
  server_address.sin_port = htons(static_cast<std::uint16_t>(port));
  server_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto reach = [&](int fd) {
    return ::connect(fd, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address);
  };

  int stranger = bound_socket("127.0.0.2", 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in taken{};
  socklen_t taken_size = sizeof taken;
  ASSERT_EQ(::getsockname(stranger, reinterpret_cast<sockaddr*>(&taken), &taken_size), 0);
  ASSERT_EQ(reach(stranger), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  int own = bound_socket("127.0.0.1", ntohs(taken.sin_port));
  ASSERT_GE(own, 0) << "the stranger's port number is free on 127.0.0.1";
  ASSERT_EQ(reach(own), 0);
  const std::string target = server->local_file_url(video).substr(server->origin().size());
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCookie: " + std::string(PageServer::kSecretCookie) + "=" + server->secret() +
                          "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(own, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  expect_answered_promptly("past the cap");
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = ::recv(own, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  Response r = parse_response(raw);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), kVideoBytes) << "the page's own download was given up for the stranger's connection";
  ::close(own);
  ::close(stranger);
}

TEST_F(PageServerTest, LocalFileUrlEncodesThePathAsOneSegment) {
  EXPECT_EQ(server->local_file_url("/home/u/my clip#1.mp4"),
            server->origin() + "/asset/%2Fhome%2Fu%2Fmy%20clip%231.mp4");
  EXPECT_EQ(server->local_file_url(""), server->origin() + "/asset/");
}

// ---- the program's own table, made from the page build ------------------

// A connection answered is kept for the page's next request, so the page's
// many assets do not each cost a connection; an answer that ends the
// connection says so first.
TEST_F(PageServerTest, ConnectionsAreKeptBetweenRequestsAndAClosingAnswerSaysSo) {
  put(scope / "a.txt", "some text");
  KeptConnection kept(port);
  ASSERT_NE(kept.conn, nullptr);
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    int status;
    bool kept;
  };
  const std::string file = local_path(scope / "a.txt");
  const Case cases[] = {
      {"/", auth(), 200, true},
      {file, auth({"Range: bytes=0-3"}), 206, true},
      {"/missing", auth(), 200, true},  // falls back to the page
      {file, auth(), 200, true},
      {"/", {"Host: 127.0.0.1:" + std::to_string(port)}, 403, false},  // no secret: closed
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(kept.send(request_line(c.path, c.headers))) << c.path;
    Response r = kept.next();
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("connection") == "close", !c.kept) << c.path;
  }
  EXPECT_EQ(kept.pending, "");
  EXPECT_TRUE(kept.ends());

  // Two requests sent at once are answered in order on the one connection.
  KeptConnection pipelined(port);
  ASSERT_TRUE(pipelined.send(request_line(file, auth()) + request_line("/", auth())));
  EXPECT_EQ(pipelined.next().body, "some text");
  EXPECT_EQ(pipelined.next().status, 200);
}

std::string sha256_source(const std::string& text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  guint8 digest[32];
  gsize len = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(lf.data()), lf.size());
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string r = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return r;
}

TEST(EmbeddedAssets, EveryRowDecodesAndEveryScriptHasItsHash) {
  const AssetStore& store = config::embedded_asset_store();
  ASSERT_NE(store.find("/index.html"), nullptr);
  EXPECT_EQ(store.find("/nope"), nullptr);
  EXPECT_FALSE(store.get("/nope").has_value());
  std::vector<std::string> expected;
  for (const auto& row : store.rows()) {
    SCOPED_TRACE(std::string(row.path));
    EXPECT_EQ(store.find(row.path), &row);
    auto bytes = store.get(row.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), row.size);
    EXPECT_FALSE(row.mime.empty());
    if (row.path.ends_with(".js")) expected.push_back(sha256_source(*bytes));
  }
  std::vector<std::string> got;
  for (auto h : store.script_hashes("/index.html")) got.emplace_back(h);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(store.find("/index.html")->mime, "text/html");
}

// The generator on a made-up page build: CR LF scripts hash as LF, equal files
// share one stored stream, and the perfect hash finds every row.
TEST(AssetGenerator, HashesScriptsOverLfTextAndSharesEqualStreams) {
  TempDir dist;
  write_file(dist / "index.html", "<!doctype html><p>x</p>\n");
  fs::create_directories(dist / "scripts");
  fs::create_directories(dist / "assets");
  write_file(dist / "scripts" / "crlf.js", "a();\r\nb();\r\n");
  write_file(dist / "assets" / "one.js", "same");
  write_file(dist / "assets" / "two.js", "same");
  TempDir out;
  std::string cmd = std::string(VORLIN_GEN_ASSETS) + " " + dist.path().string() + " " + (out / "a.cpp").string() + " " +
                    (out / "k.gperf").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string cpp = read_file(out / "a.cpp");
  EXPECT_THAT(cpp, HasSubstr(sha256_source("a();\nb();\n")));
  EXPECT_THAT(cpp, Not(HasSubstr(sha256_source("a();\r\nb();\r\n").substr(0, 30) + "'")));
  EXPECT_THAT(cpp, HasSubstr("constexpr std::size_t kScriptHashCount = 3;"));
  // Three distinct contents, four rows.
  EXPECT_THAT(cpp, HasSubstr("kStream2[]"));
  EXPECT_THAT(cpp, Not(HasSubstr("kStream3[]")));
  std::string keys = read_file(out / "k.gperf");
  for (auto p : {"\"/index.html\"", "\"/scripts/crlf.js\"", "\"/assets/one.js\"", "\"/assets/two.js\""})
    EXPECT_THAT(keys, HasSubstr(p));
}

// The secret and the policy nonces are drawn from the system's entropy
// source: with that source fixed, so are they.
TEST(PageServerSecrets, ComeFromTheSystemEntropySource) {
  TestStore assets;
  g_fixed_entropy = true;
  PageServer a(*assets.store, kPolicy, [](const fs::path&) { return false; });
  PageServer b(*assets.store, kPolicy, [](const fs::path&) { return false; });
  std::string html = "<script nonce=__VORLIN_SCRIPT_NONCE__></script>";
  std::string policy = rewrite_policy("default-src 'self'", html, {});
  g_fixed_entropy = false;
  EXPECT_EQ(a.secret(), std::string(43, 'q'));  // 0x2a is the alphabet's 43rd symbol
  EXPECT_EQ(a.secret(), b.secret());
  EXPECT_EQ(html, "<script nonce=" + std::string(22, 'q') + "></script>");
  PageServer c(*assets.store, kPolicy, [](const fs::path&) { return false; });
  EXPECT_NE(c.secret(), a.secret());
}

TEST_F(PageServerTest, ASecondServerFallsBackToAnotherPortWhenThePreferredOneIsTaken) {
  // Whoever holds the preferred port (this fixture's server, or a parallel
  // test's), a second server still starts, on a port of its own.
  TestStore other_assets;
  PageServer second(*other_assets.store, kPolicy, [](const fs::path&) { return false; });
  auto started = second.start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_NE(second.origin(), server->origin());
  EXPECT_EQ(http_get(port, "/", auth()).status, 200);
}

}  // namespace
}  // namespace vorlin::shell
