#include "lib/imaging/gif.hpp"

namespace vorlin::imaging::gif {

namespace {
CompressionError not_implemented() { return {"not implemented", 0}; }
}  // namespace

CResult<Picture> decode(std::string_view) { return not_implemented(); }
CResult<std::string> encode(const Picture&, const CompressionParameters&) { return not_implemented(); }
CResult<std::string> compress(std::string_view, const CompressionParameters&) { return not_implemented(); }
vorlin::Result<Raster> decode_raster(std::string_view) { return vorlin::err("not implemented"); }
vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE*) {
  return vorlin::err("not implemented");
}

}  // namespace vorlin::imaging::gif
