#pragma once
// Checks that the format tests run the same way against each format
// library. Every library offers the same functions under its own namespace;
// a FormatCodec gathers one library's functions so a check can take any.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "fixtures.hpp"
#include "lib/common/result.hpp"
#include "lib/imaging/types.hpp"

namespace vorlin::test::imaging {

struct FormatCodec {
  vorlin::imaging::CResult<vorlin::imaging::Picture> (*decode)(std::string_view bytes);
  vorlin::imaging::CResult<std::string> (*compress)(std::string_view bytes,
                                                    const vorlin::imaging::CompressionParameters& params);
  vorlin::Result<vorlin::imaging::Raster> (*decode_raster)(std::string_view bytes);
  vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> (*header_dimensions)(std::FILE* f);
};

// Every damaged form of `bytes` fails to decode, to compress and to
// rasterise, and the decode and compress failures carry a code in
// [firstCode, lastCode]. Call it under ASSERT_NO_FATAL_FAILURE.
inline void expect_damaged_forms_fail(const FormatCodec& codec, const std::string& bytes,
                                      const vorlin::imaging::CompressionParameters& params, std::uint32_t firstCode,
                                      std::uint32_t lastCode) {
  for (const auto& [form, damaged] : damaged_forms(bytes)) {
    SCOPED_TRACE(form);
    auto d = codec.decode(damaged);
    ASSERT_FALSE(d.ok());
    EXPECT_GE(d.error().code, firstCode);
    EXPECT_LE(d.error().code, lastCode);
    auto c = codec.compress(damaged, params);
    ASSERT_FALSE(c.ok());
    EXPECT_GE(c.error().code, firstCode);
    EXPECT_LE(c.error().code, lastCode);
    EXPECT_FALSE(codec.decode_raster(damaged).ok());
  }
}

// The size the codec reads from the head of the file at `path`. A file that
// cannot be opened fails the test as well as the result.
inline vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_of(const FormatCodec& codec,
                                                                         const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return vorlin::err("cannot open " + path.string());
  }
  auto dims = codec.header_dimensions(f);
  std::fclose(f);
  return dims;
}

}  // namespace vorlin::test::imaging
