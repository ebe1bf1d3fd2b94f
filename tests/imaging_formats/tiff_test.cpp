/*
 * Tests the TIFF path of the imaging library. Recompression must use Deflate with a horizontal
 * predictor and keep every pixel at any quality, and a higher Deflate level must give no larger
 * file. Other tests cover 16-bit grey, several pages, alpha, encoding a Picture, error codes for
 * damaged or unsupported input, and the size read from the header. tiff_at builds the parameters
 * each test uses, and kTiff hands the four codec functions to the shared damaged-input and header
 * checks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "format_checks.hpp"
#include "lib/imaging/tiff.hpp"

namespace vorlin::imaging {
namespace {

// The fixtures and the shared checks.
using namespace test::imaging;

constexpr FormatCodec kTiff{tiff::decode, tiff::compress, tiff::decode_raster, tiff::header_dimensions};

// Every format's quality is set to q, so the tests hold whichever of them the TIFF path reads; the
// Deflate level defaults to 6.
CompressionParameters tiff_at(std::uint32_t q, std::uint8_t level = 6) {
  CompressionParameters p;
  p.jpeg_quality = p.png_quality = p.gif_quality = p.webp_quality = q;
  p.tiff_deflate_level = level;
  return p;
}

TEST(Tiff, CompressDeflatesWithPredictorAndKeepsPixels) {
  const std::string src = fixture("rgb.tif");
  auto original = tiff::decode(src);
  ASSERT_TRUE(original.ok()) << original.error().text();
  // Quality must not matter: each output is smaller, uses Deflate with horizontal differencing,
  // and is pixel-identical.
  for (std::uint32_t q : {10u, 75u, 100u}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    auto out = tiff::compress(src, tiff_at(q));
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_LT(out->size(), src.size());
    auto info = run_tool("/usr/bin/tiffinfo", {"-D", write_temp("rgb_out.tif", out.value()).string()});
    ASSERT_TRUE(info.ok) << info.out;
    EXPECT_NE(info.out.find("AdobeDeflate"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("horizontal differencing"), std::string::npos) << info.out;
    auto back = tiff::decode(out.value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(max_difference(original->frames[0].rgba, back->frames[0].rgba), 0);
  }
}

TEST(Tiff, HigherDeflateLevelIsNoLarger) {
  const std::string src = fixture("rgb.tif");
  auto fast = tiff::compress(src, tiff_at(75, 1));
  auto best = tiff::compress(src, tiff_at(75, 9));
  ASSERT_TRUE(fast.ok() && best.ok());
  // Level 9 may equal level 1 but must not exceed it.
  EXPECT_LE(best->size(), fast->size());
}

TEST(Tiff, KeepsSampleDepthPagesAndAlpha) {
  auto gray = tiff::compress(fixture("gray16.tif"), tiff_at(75));
  ASSERT_TRUE(gray.ok()) << gray.error().text();
  auto raster = tiff::decode_raster(gray.value());
  ASSERT_TRUE(raster.ok()) << raster.error();
  EXPECT_EQ(raster->layout, PixelLayout::L16);
  auto source = tiff::decode_raster(fixture("gray16.tif"));
  ASSERT_TRUE(source.ok());
  // The 16-bit samples must match the source raster byte for byte.
  EXPECT_EQ(raster->data, source->data);
  std::uint16_t sample;
  // Row 3, column 5 of a 64-wide 16-bit raster starts at byte (3 * 64 + 5) * 2 = 394. memcpy reads
  // it without an unaligned load and in native byte order. The fixture is expected to hold 1000
  // per column plus 7 per row, here 5021.
  std::memcpy(&sample, raster->data.data() + (3 * 64 + 5) * 2, 2);
  EXPECT_EQ(sample, 5 * 1000 + 3 * 7);

  auto pages = tiff::compress(fixture("pages.tif"), tiff_at(75));
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  auto info = run_tool("/usr/bin/tiffinfo", {write_temp("pages_out.tif", pages.value()).string()});
  ASSERT_TRUE(info.ok) << info.out;
  // tiffinfo numbers directories from zero, so a third page must be present; it must also list a
  // 30 by 30 page, while the header gives 40 by 30 in HeaderGivesSize.
  EXPECT_NE(info.out.find("TIFF directory 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Image Width: 30 Image Length: 30"), std::string::npos) << info.out;

  auto rgba = tiff::compress(fixture("rgba.tif"), tiff_at(75));
  ASSERT_TRUE(rgba.ok()) << rgba.error().text();
  auto pic = tiff::decode(rgba.value());
  ASSERT_TRUE(pic.ok());
  EXPECT_TRUE(pic->has_alpha);
  const auto& px = pic->frames[0].rgba;
  // Left half half-transparent, right half opaque; colour unchanged in both.
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{200, 100, 50, 128}));
  // Row 10, column 40 of a 64-wide RGBA frame, in the right half.
  const std::size_t right = (10 * 64 + 40) * 4;
  EXPECT_EQ((std::vector<int>{px[right], px[right + 1], px[right + 2], px[right + 3]}),
            (std::vector<int>{200, 100, 50, 255}));
}

TEST(Tiff, EncodesAPicture) {
  Picture pic;
  pic.width = 8;
  pic.height = 4;
  Frame f;
  // 32 pixels fill 8 by 4; red steps by 8 from 0 to 248, and alpha is 255 throughout.
  for (int i = 0; i < 32; ++i) f.rgba.insert(f.rgba.end(), {std::uint8_t(i * 8), 40, 90, 255});
  pic.frames.push_back(f);
  auto out = tiff::encode(pic, tiff_at(75));
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto info = run_tool("/usr/bin/tiffinfo", {write_temp("encoded.tif", out.value()).string()});
  ASSERT_TRUE(info.ok) << info.out;
  auto back = tiff::decode(out.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->frames[0].rgba, f.rgba);
  auto raster = tiff::decode_raster(out.value());
  ASSERT_TRUE(raster.ok());
  // All-opaque pixels must come back as an RGB raster without alpha.
  EXPECT_EQ(raster->layout, PixelLayout::Rgb8);
}

TEST(Tiff, FailuresCarryTiffCodes) {
  const std::string deflated = tiff::compress(fixture("rgb.tif"), tiff_at(75)).value();
  // The shared check damages the deflated file and expects each failure's code to lie between
  // these two bounds.
  ASSERT_NO_FATAL_FAILURE(expect_damaged_forms_fail(kTiff, deflated, tiff_at(75), 20500u, 20507u));
  auto floats = tiff::compress(fixture("float.tif"), tiff_at(75));
  ASSERT_FALSE(floats.ok());
  EXPECT_EQ(floats.error().code, 20503u);
  EXPECT_NE(floats.error().message.find("pixel layout"), std::string::npos);
  auto method = tiff::compress(fixture("rgb.tif"), [] {
    auto p = tiff_at(75);
    // A compression method the writer does not accept must fail with its own code.
    p.tiff_compression = 9;
    return p;
  }());
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(method.error().code, 20506u);
}

TEST(Tiff, HeaderGivesSize) {
  auto dims = header_of(kTiff, test::imaging::fixtures() / "pages.tif");
  ASSERT_TRUE(dims.ok()) << dims.error();
  EXPECT_EQ(dims.value(), std::make_pair(40u, 30u));
}

}  // namespace
}  // namespace vorlin::imaging
