#pragma once
// The page's own web server on the loopback interface. The web view loads the
// page and every local file through it, because its media player only plays
// from http(s). It answers only requests that carry this run's secret cookie
// and name its own host, so nothing else on the machine can read through it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "lib/common/result.hpp"

namespace vorlin::shell {

// What keeps a local process from wearing the page server down: the server
// never serves more than the cap of connections, and a connection that moves
// no byte for the idle time is dropped, so the program's own work always has
// descriptors. At the cap a new connection takes the place of the oldest one
// that has not shown the run's secret (or, when all have, of the one idle
// longest), so connections held by another process never make the page wait.
// A new connection must also bring its whole first request head within the
// head time, however it trickles in (a later head on a kept connection is
// bounded by the idle time, which its bytes do not renew).
struct PageServerLimits {
  std::size_t max_connections = 64;
  unsigned idle_timeout_seconds = 30;
  unsigned head_timeout_seconds = 30;
};

class PageServer {
 public:
  // The cookie that carries the run's secret; the shell adds it to the web
  // view (host 127.0.0.1, path "/", HttpOnly) before the first load.
  static constexpr std::string_view kSecretCookie = "vorlin_secret";
  // Local files are served under this route: kLocalFileRoute + the whole path
  // percent-encoded as one segment.
  static constexpr std::string_view kLocalFileRoute = "/asset/";
  // A single range answer never carries more bytes than this.
  static constexpr std::size_t kMaxRangeBytes = 1'024'000;
  // Tried first, so the page's origin (and its local storage) stays the same
  // from run to run; a random free port is the fallback.
  static constexpr std::uint16_t kPreferredPort = 47731;

  // Stands for the server's own origin in the policy text.
  static constexpr std::string_view kOriginToken = "$ORIGIN";

  using LocalFileAllowed = std::function<bool(const std::filesystem::path&)>;

  using Limits = PageServerLimits;

  // `csp` is the security policy text sent (rewritten in "script-src", with
  // kOriginToken replaced by origin()) with every HTML answer.
  // `local_file_allowed` is asked, from the server's own thread, for every
  // local-file request.
  PageServer(const config::AssetStore& assets, std::string csp, LocalFileAllowed local_file_allowed,
             Limits limits = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on 127.0.0.1 at a port the system chooses and serves from a
  // thread of its own until the object goes away.
  Result<void> start();

  // "http://127.0.0.1:PORT" once started.
  std::string origin() const;
  // The run's secret (the value of kSecretCookie).
  std::string secret() const;
  // origin() + kLocalFileRoute + the path percent-encoded as one segment
  // (separators included); local_file_url("") is the route's base.
  std::string local_file_url(const std::filesystem::path& file) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The policy text with "script-src" extended for one HTML answer: "'self'"
// (unless present) and each of `hashes`, plus one "'nonce-N'" per nonce
// placeholder found (and replaced) in `html`. Directives named in `exempt`
// are left exactly as they are. Exposed for the server and its tests.
//
// The nonce placeholder that a page may write where a script needs one.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VORLIN_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VORLIN_STYLE_NONCE__";
std::string rewrite_policy(std::string_view csp, std::string& html, const std::vector<std::string_view>& hashes,
                           const std::vector<std::string>& exempt = {"style-src"});

// One inclusive byte range of a file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum Kind {
    kWhole,          // a header in another unit: answer the whole file
    kRanges,         // `ranges` holds the satisfiable ranges, in request order
    kUnsatisfiable,  // malformed, too many ranges, or none inside the file
  } kind = kWhole;
  std::vector<ByteRange> ranges;
};

// More ranges than this in one request are refused as unsatisfiable: no
// player asks for them, and each costs framing in the answer.
inline constexpr std::size_t kMaxRanges = 16;

// Reads a Range header ("bytes=0-99,200-,-50") for a file of `size` bytes;
// ends past the file are clipped to its last byte. A header in another unit
// is ignored, as HTTP allows; a malformed "bytes=" header is unsatisfiable.
RangeRequest parse_byte_ranges(std::string_view header, std::uint64_t size);

}  // namespace vorlin::shell
