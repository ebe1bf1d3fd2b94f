/*
 * Tests WebP recompression and encoding. File size must not fall as quality rises, for an opaque
 * still, a still with alpha, a three-frame animation and a larger synthetic picture, and every
 * output must pass dwebp or webpmux. Further tests cover row placement in a tall odd-sized
 * picture, lossless alpha, frame count, loop count and delays, the ICC profile, error codes for
 * damaged files, the raster layout chosen by alpha, and header sizes. webp_at builds the
 * parameters, and kWebP hands the codec functions to the shared checks.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "format_checks.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {
namespace {

// The fixtures and the shared checks.
using namespace test::imaging;

constexpr FormatCodec kWebP{webp::decode, webp::compress, webp::decode_raster, webp::header_dimensions};

// Sets only the WebP quality and the lossless switch; everything else keeps its default.
CompressionParameters webp_at(std::uint32_t q, bool lossless = false) {
  CompressionParameters p;
  p.webp_quality = q;
  p.webp_lossless = lossless;
  return p;
}

// Qualities from the ends and around the default, where an order fault would show.
constexpr std::uint32_t kQualityRange[] = {0u, 5u, 20u, 40u, 50u, 60u, 70u, 74u, 75u, 76u, 80u, 90u, 95u, 99u, 100u};

TEST(WebP, CompressAtEveryQualityGivesFilesDwebpDecodes) {
  const std::string src = fixture("still.webp");
  std::size_t previous = 0;
  // Across these three widely spaced qualities the size must grow strictly; the range test below
  // only requires it not to shrink.
  for (std::uint32_t q : {10u, 75u, 100u}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    auto out = webp::compress(src, webp_at(q));
    ASSERT_TRUE(out.ok()) << out.error().text();
    auto path = write_temp("still_q" + std::to_string(q) + ".webp", out.value());
    auto dec = run_tool("/usr/bin/dwebp", {path.string(), "-o", (path.string() + ".png")});
    EXPECT_TRUE(dec.ok) << dec.out;
    EXPECT_GT(out->size(), previous);  // more quality, more bytes
    previous = out->size();
    auto back = webp::decode(out.value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->width, 160u);
    EXPECT_FALSE(back->has_alpha);
  }
}

// Over the whole quality range, for an opaque still, one with alpha and an
// animation: a higher quality never gives fewer bytes, dwebp decodes every
// still, webpmux reads every animation with its frames and timing intact.
TEST(WebP, QualityOrderAndToolsHoldOverTheRange) {
  struct Source {
    const char* name;
    bool animated;
  };
  // Animated sources are checked with webpmux and the decoder for three frames of 120 ms each;
  // stills are decoded by dwebp.
  for (const Source src : {Source{"still.webp", false}, Source{"alpha.webp", false}, Source{"anim.webp", true}}) {
    SCOPED_TRACE(src.name);
    const std::string bytes = fixture(src.name);
    std::size_t previous = 0;
    for (std::uint32_t q : kQualityRange) {
      SCOPED_TRACE("quality " + std::to_string(q));
      auto out = webp::compress(bytes, webp_at(q));
      ASSERT_TRUE(out.ok()) << out.error().text();
      // Neighbouring qualities may give the same size, so only a drop fails; previous restarts at
      // 0 for each source.
      EXPECT_GE(out->size(), previous);
      previous = out->size();
      // One file per source, overwritten at each quality.
      const auto path = write_temp(std::string("range_") + src.name, out.value());
      if (src.animated) {
        auto info = run_tool("/usr/bin/webpmux", {"-info", path.string()});
        ASSERT_TRUE(info.ok) << info.out;
        EXPECT_NE(info.out.find("Number of frames: 3"), std::string::npos) << info.out;
        auto back = webp::decode(out.value());
        ASSERT_TRUE(back.ok()) << back.error().text();
        ASSERT_EQ(back->frames.size(), 3u);
        for (const auto& f : back->frames) EXPECT_EQ(f.delay_ms, 120u);
      } else {
        auto dec = run_tool("/usr/bin/dwebp", {path.string(), "-o", path.string() + ".png"});
        EXPECT_TRUE(dec.ok) << dec.out;
      }
    }
  }
}

// A picture tall enough to be turned into YUV in several bands, with an odd
// width and height: every row comes back where it was, the last one too.
TEST(WebP, TallOpaquePictureKeepsEveryRowInPlace) {
  Picture pic;
  pic.width = 333;
  pic.height = 1025;
  Frame f;
  f.rgba.resize(std::size_t{pic.width} * pic.height * 4);
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      std::uint8_t* px = &f.rgba[(std::size_t{y} * pic.width + x) * 4];
      // Red rises and blue falls with the row, and green rises with the column, all by integer
      // division; for example row 512 gives red 127 and blue 128.
      px[0] = static_cast<std::uint8_t>(y * 255 / (pic.height - 1));
      px[1] = static_cast<std::uint8_t>(x * 255 / (pic.width - 1));
      px[2] = static_cast<std::uint8_t>(255 - y * 255 / (pic.height - 1));
      px[3] = 255;
    }
  pic.frames.push_back(f);
  auto out = webp::encode(pic, webp_at(90));
  ASSERT_TRUE(out.ok()) << out.error().text();
  const auto path = write_temp("tall.webp", out.value());
  auto dec = run_tool("/usr/bin/dwebp", {path.string(), "-o", path.string() + ".png"});
  EXPECT_TRUE(dec.ok) << dec.out;
  auto back = webp::decode(out.value());
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->width, pic.width);
  ASSERT_EQ(back->height, pic.height);
  const std::size_t row = std::size_t{pic.width} * 4;
  for (std::uint32_t y = 0; y < pic.height; ++y) {
    // Row y occupies bytes y * row up to (y + 1) * row in both frames.
    const std::vector<std::uint8_t> want(f.rgba.begin() + y * row, f.rgba.begin() + (y + 1) * row);
    const std::vector<std::uint8_t> got(back->frames[0].rgba.begin() + y * row,
                                        back->frames[0].rgba.begin() + (y + 1) * row);
    // Allows 12 levels of lossy error per sample. Red and blue change about one level every four
    // rows, so a row more than about 50 rows out of place would exceed it.
    ASSERT_LE(max_difference(want, got), 12) << "row " << y;
  }
}

// A picture large enough for the encoder's smoothed segment map (the
// fixtures above are thumbnails): the quality order holds there as well.
TEST(WebP, QualityOrderHoldsOnALargerPicture) {
  Picture pic;
  pic.width = 640;
  pic.height = 480;
  Frame f;
  f.rgba.resize(std::size_t{pic.width} * pic.height * 4);
  // A fixed seed gives the same grain on every run.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      // A linear congruential step in 32-bit unsigned arithmetic; bits 16 and up give grain from
      // -12 to 11.
      seed = seed * 1103515245u + 12345u;
      const int grain = static_cast<int>((seed >> 16) % 24) - 12;
      // Sky above, a textured ground below, a dark disc in between.
      const bool disc = (x - 320) * (x - 320) + (y - 240) * (y - 240) < 90 * 90;
      // Above row 200 a smooth sky gradient; below it a texture repeating in x and y.
      int r = y < 200 ? 90 + static_cast<int>(y / 4) : 120 + static_cast<int>((x * 7 + y * 3) % 60);
      int g = y < 200 ? 140 + static_cast<int>(y / 5) : 100 + static_cast<int>((x * 3 + y * 5) % 50);
      int b = y < 200 ? 220 - static_cast<int>(y / 8) : 60 + static_cast<int>(x % 40);
      if (disc) r = g = b = 30;
      std::uint8_t* px = &f.rgba[(std::size_t{y} * pic.width + x) * 4];
      // Grain is added after the disc is painted, so the disc is textured too, then each channel
      // is clamped to 0 to 255.
      px[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
      px[3] = 255;
    }
  pic.frames.push_back(f);
  std::size_t previous = 0;
  for (std::uint32_t q : kQualityRange) {
    SCOPED_TRACE("quality " + std::to_string(q));
    auto out = webp::encode(pic, webp_at(q));
    ASSERT_TRUE(out.ok()) << out.error().text();
    // As in the range test, an equal size is allowed and only a drop fails.
    EXPECT_GE(out->size(), previous);
    previous = out->size();
    const auto path = write_temp("larger.webp", out.value());
    auto dec = run_tool("/usr/bin/dwebp", {path.string(), "-o", path.string() + ".png"});
    EXPECT_TRUE(dec.ok) << dec.out;
  }
}

TEST(WebP, LosslessKeepsEveryPixelAndAlpha) {
  const std::string src = fixture("alpha.webp");
  auto original = webp::decode(src);
  ASSERT_TRUE(original.ok()) << original.error().text();
  EXPECT_TRUE(original->has_alpha);
  // Lossless is requested at quality 75, so the exact match must come from the switch, not from
  // the quality.
  auto out = webp::compress(src, webp_at(75, true));
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto back = webp::decode(out.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(max_difference(original->frames[0].rgba, back->frames[0].rgba), 0);
  auto dec = run_tool("/usr/bin/dwebp", {write_temp("alpha_out.webp", out.value()).string(), "-o",
                                         (test::imaging::fixtures() / "alpha_out.png").string()});
  EXPECT_TRUE(dec.ok) << dec.out;
}

TEST(WebP, AnimatedStaysAnimated) {
  const std::string src = fixture("anim.webp");
  auto original = webp::decode(src);
  ASSERT_TRUE(original.ok()) << original.error().text();
  ASSERT_EQ(original->frames.size(), 3u);
  // The loop count of 2 and the 120 ms per frame must survive every quality.
  EXPECT_EQ(original->loop_count, 2u);
  for (std::uint32_t q : {10u, 75u, 100u}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    auto out = webp::compress(src, webp_at(q));
    ASSERT_TRUE(out.ok()) << out.error().text();
    auto info = run_tool("/usr/bin/webpmux", {"-info", write_temp("anim_out.webp", out.value()).string()});
    ASSERT_TRUE(info.ok) << info.out;
    EXPECT_NE(info.out.find("Number of frames: 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Loop Count : 2"), std::string::npos) << info.out;
    auto back = webp::decode(out.value());
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->frames.size(), 3u);
    for (const auto& f : back->frames) EXPECT_EQ(f.delay_ms, 120u);
  }
}

TEST(WebP, IccProfileIsKept) {
  auto pic = webp::decode(fixture("still.webp"));
  ASSERT_TRUE(pic.ok());
  // The explicit length of 34 keeps the embedded zero bytes, which a constructor from a C string
  // would stop at.
  pic->icc = std::string(
      "\0\0\0\x20"
      "fakeprofile-bytes-for-the-test",
      34);
  auto out = webp::encode(pic.value(), webp_at(75));
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto back = webp::decode(out.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->icc, pic->icc);
}

TEST(WebP, DamagedFilesFailWithWebPCodes) {
  // A still and an animation are each damaged, and every failure must carry a code between 20300
  // and 20311.
  for (const char* name : {"still.webp", "anim.webp"}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(expect_damaged_forms_fail(kWebP, fixture(name), webp_at(75), 20300u, 20311u));
  }
}

TEST(WebP, RasterLayoutFollowsAlphaAndHeaderGivesSize) {
  auto opaque = webp::decode_raster(fixture("still.webp"));
  ASSERT_TRUE(opaque.ok()) << opaque.error();
  EXPECT_EQ(opaque->layout, PixelLayout::Rgb8);
  // Opaque pixels decode to three bytes each: 160 * 120 * 3 = 57600.
  EXPECT_EQ(opaque->data.size(), 160u * 120 * 3);
  auto alpha = webp::decode_raster(fixture("alpha.webp"));
  ASSERT_TRUE(alpha.ok()) << alpha.error();
  EXPECT_EQ(alpha->layout, PixelLayout::Rgba8);

  for (const auto& [name, w, h] :
       {std::tuple{"still.webp", 160u, 120u}, std::tuple{"alpha.webp", 96u, 64u}, std::tuple{"anim.webp", 64u, 48u}}) {
    // Each fixture's header must give its width and height.
    auto dims = header_of(kWebP, test::imaging::fixtures() / name);
    ASSERT_TRUE(dims.ok()) << name << ": " << dims.error();
    EXPECT_EQ(dims.value(), std::make_pair(w, h)) << name;
  }
}

}  // namespace
}  // namespace vorlin::imaging
