#pragma once
// The page's files, carried inside the executable as Brotli streams and found
// through a perfect-hash table made when the program is built, together with
// the content-security-policy hashes of its scripts.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::config {

// One row of the table. `path` begins with "/" and is relative to the page's
// root; `brotli` is the file's bytes as one Brotli stream (two rows may point
// at the same stream); `size` is the file's length once decoded; `mime` is
// the content type the build derived for it.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view brotli;
  std::size_t size;
  std::string_view mime;
};

class AssetStore {
 public:
  AssetStore(std::span<const EmbeddedAsset> rows, const EmbeddedAsset* (*lookup)(std::string_view path),
             std::span<const std::string_view> script_hashes);

  // The row for an exact path, or nullptr. Allocates nothing.
  const EmbeddedAsset* find(std::string_view path) const;

  // The file's bytes, decoded anew into a fresh buffer on every call; nothing
  // when the table has no such path (or its stream does not decode).
  std::optional<std::string> get(std::string_view path) const;

  // Every row once, in the table's order.
  std::span<const EmbeddedAsset> rows() const { return rows_; }

  // The policy sources ("'sha256-...'") that every HTML answer adds to
  // "script-src": one per script file of the table, then that HTML file's own
  // (there are none).
  std::vector<std::string_view> script_hashes(std::string_view html_path) const;

 private:
  std::span<const EmbeddedAsset> rows_;
  const EmbeddedAsset* (*lookup_)(std::string_view);
  std::span<const std::string_view> hashes_;
};

// The program's own store, generated from the page's build output.
const AssetStore& embedded_asset_store();

}  // namespace vorlin::config
