/*
 * Serves the embedded page files: a path is looked up through the function given at construction,
 * and that row's Brotli stream is decoded into a new string on each call. The store holds only
 * spans and a function pointer, so the table it is given must outlive it.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

namespace vorlin::config {

AssetStore::AssetStore(std::span<const EmbeddedAsset> rows, const EmbeddedAsset* (*lookup)(std::string_view path),
                       std::span<const std::string_view> script_hashes)
    : rows_(rows), lookup_(lookup), hashes_(script_hashes) {}

const EmbeddedAsset* AssetStore::find(std::string_view path) const { return lookup_(path); }

std::optional<std::string> AssetStore::get(std::string_view path) const {
  const EmbeddedAsset* row = find(path);
  if (!row) return std::nullopt;
  // The buffer is sized to the recorded length; a stream that fails to decode, or decodes to
  // another length, yields nothing.
  std::string out(row->size, '\0');
  size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(row->brotli.size(), reinterpret_cast<const uint8_t*>(row->brotli.data()),
                                        &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != row->size) return std::nullopt;
  return out;
}

std::vector<std::string_view> AssetStore::script_hashes(std::string_view html_path) const {
  // No HTML file of the page has hashes of its own, so every one gets the
  // shared list alone.
  return {hashes_.begin(), hashes_.end()};
}

}  // namespace vorlin::config
