/*
 * Tests the GIF library end to end: decoding the generated fixtures, recompressing them at several
 * qualities, encoding animations built here pixel by pixel, a round trip through WebP, damaged
 * input and header reading. Each output is judged twice: gifsicle reads it and its `--info` text
 * is searched for expected phrases, and `gif::decode` reads it back so frames, delays, loop count
 * and alpha can be compared with the source. The `Picture` helpers (`canvas`, `filled`, `paint`)
 * feed `animations()`, whose cases are shared by the full-quality and lower-quality encode tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "fixtures.hpp"
#include "format_checks.hpp"
#include "lib/imaging/gif.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {
namespace {

// The fixtures and the shared checks.
using namespace test::imaging;

// Gathers the GIF functions into the `FormatCodec` shape taken by the shared checks
// `expect_damaged_forms_fail` and `header_of`.
constexpr FormatCodec kGif{gif::decode, gif::compress, gif::decode_raster, gif::header_dimensions};

// Sets both the GIF and the WebP quality to `q`, so the same parameters also serve `webp::encode`
// in the through-WebP test.
CompressionParameters at_quality(std::uint32_t q) {
  CompressionParameters p;
  p.gif_quality = q;
  p.webp_quality = q;
  return p;
}

// Delays in frame order; comparing these vectors checks frame count and order as well as timing.
std::vector<std::uint32_t> delays(const Picture& p) {
  std::vector<std::uint32_t> d;
  for (const auto& f : p.frames) d.push_back(f.delay_ms);
  return d;
}

TEST(Gif, DecodesEveryFrameWithDelaysLoopAndTransparency) {
  auto pic = gif::decode(fixture("anim.gif"));
  ASSERT_TRUE(pic.ok()) << pic.error().text();
  EXPECT_EQ(pic->width, 64u);
  EXPECT_EQ(pic->height, 48u);
  EXPECT_EQ(pic->frames.size(), 4u);
  EXPECT_EQ(delays(pic.value()), (std::vector<std::uint32_t>{100, 200, 300, 400}));
  EXPECT_EQ(pic->loop_count, 3u);
  EXPECT_TRUE(pic->has_alpha);
  // Bottom-left corner is transparent in every frame; the top band opaque.
  const auto& f = pic->frames[2].rgba;
  // Byte 3 of pixel (47 * 64) is the alpha of column 0 in row 47, the last of 48 rows: index
  // 12035. `f[3]` is the alpha of the top-left pixel.
  EXPECT_EQ(f[(47 * 64) * 4 + 3], 0);
  EXPECT_EQ(f[3], 255);
}

TEST(Gif, CompressKeepsAnimationAtEveryQualityAndToolsReadIt) {
  const std::string src = fixture("anim.gif");
  auto original = gif::decode(src);
  ASSERT_TRUE(original.ok());
  for (std::uint32_t q : {10u, 75u, 100u}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    auto out = gif::compress(src, at_quality(q));
    ASSERT_TRUE(out.ok()) << out.error().text();
    auto path = write_temp("anim_q" + std::to_string(q) + ".gif", out.value());
    // gifsicle shows the last frame's 400 ms delay as "delay 0.40s", so finding it shows the
    // longest delay survived.
    auto info = run_tool("/usr/bin/gifsicle", {"--info", path.string()});
    ASSERT_TRUE(info.ok) << info.out;
    EXPECT_NE(info.out.find("4 images"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("loop count 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("delay 0.40s"), std::string::npos) << info.out;

    auto back = gif::decode(out.value());
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->frames.size(), 4u);
    EXPECT_EQ(delays(back.value()), delays(original.value()));
    EXPECT_EQ(back->loop_count, 3u);
    for (std::size_t i = 0; i < 4; ++i) {
      // Transparency is never traded away; colours only below full quality.
      const auto& a = original->frames[i].rgba;
      const auto& b = back->frames[i].rgba;
      // Starting at 3 and stepping by 4 visits only the alpha bytes; ASSERT stops at the first
      // mismatch rather than reporting thousands.
      for (std::size_t p = 3; p < a.size(); p += 4) ASSERT_EQ(a[p], b[p]) << "frame " << i << " pixel " << p / 4;
      if (q == 100) {
        EXPECT_EQ(max_difference(a, b), 0) << "frame " << i;
      }
    }
  }
}

TEST(Gif, LowerQualityGivesSmallerFiles) {
  const std::string src = fixture("photo.gif");
  auto q10 = gif::compress(src, at_quality(10));
  auto q75 = gif::compress(src, at_quality(75));
  auto q100 = gif::compress(src, at_quality(100));
  ASSERT_TRUE(q10.ok() && q75.ok() && q100.ok());
  // Only 10 against 75 must shrink strictly; 75 against 100 may tie, but 75 must still beat the
  // source file.
  EXPECT_LT(q10->size(), q75->size());
  EXPECT_LE(q75->size(), q100->size());
  EXPECT_LT(q75->size(), src.size());
  // Pointers avoid copying the outputs; each one overwrites the same temporary file before
  // gifsicle reads it.
  for (auto* out : {&q10.value(), &q75.value(), &q100.value()}) {
    auto info = run_tool("/usr/bin/gifsicle", {"--info", write_temp("photo_out.gif", *out).string()});
    EXPECT_TRUE(info.ok) << info.out;
    EXPECT_NE(info.out.find("1 image"), std::string::npos) << info.out;
  }
  // Full quality keeps every pixel of a single palette picture.
  auto a = gif::decode(src);
  auto b = gif::decode(q100.value());
  ASSERT_TRUE(a.ok() && b.ok());
  // Only frame 0 is compared because photo.gif holds one frame.
  EXPECT_EQ(max_difference(a->frames[0].rgba, b->frames[0].rgba), 0);
}

// Over the whole quality range, for a still of many colours and an
// animation: gifsicle reads every output, the animation keeps its frames
// and delays, and no quality gives a larger file than full quality.
TEST(Gif, ToolsReadEveryQualityAndFramesAndDelaysStay) {
  for (const char* name : {"photo.gif", "anim.gif"}) {
    SCOPED_TRACE(name);
    const std::string src = fixture(name);
    auto original = gif::decode(src);
    ASSERT_TRUE(original.ok());
    auto full = gif::compress(src, at_quality(100));
    ASSERT_TRUE(full.ok()) << full.error().text();
    // Both ends of the range plus the values on either side of 75; every one must read back with
    // the same frames and delays and be no larger than the quality-100 output.
    for (std::uint32_t q : {1u, 10u, 30u, 50u, 60u, 70u, 74u, 75u, 76u, 80u, 90u, 99u, 100u}) {
      SCOPED_TRACE("quality " + std::to_string(q));
      auto out = gif::compress(src, at_quality(q));
      ASSERT_TRUE(out.ok()) << out.error().text();
      EXPECT_LE(out->size(), full->size());
      // One file per fixture name, overwritten at every quality.
      auto info = run_tool("/usr/bin/gifsicle", {"--info", write_temp(std::string("range_") + name, *out).string()});
      ASSERT_TRUE(info.ok) << info.out;
      auto back = gif::decode(out.value());
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(back->frames.size(), original->frames.size());
      EXPECT_EQ(delays(back.value()), delays(original.value()));
    }
  }
}

TEST(Gif, EncodesAMultiFramePictureAsAnAnimation) {
  Picture pic;
  pic.width = 20;
  pic.height = 10;
  pic.loop_count = 0;
  for (int i = 0; i < 5; ++i) {
    Frame f;
    // Every sample starts at 255, then the red channel is set to 0, 50, 100, 150 or 200, so each
    // frame differs in colour.
    f.rgba.assign(20 * 10 * 4, 255);
    for (int p = 0; p < 20 * 10; ++p) f.rgba[p * 4] = static_cast<std::uint8_t>(i * 50);
    // A hole that moves: pixels turning transparent after being shown.
    for (int y = 0; y < 10; ++y) f.rgba[(y * 20 + i * 4) * 4 + 3] = 0;
    f.delay_ms = 50;
    pic.frames.push_back(std::move(f));
  }
  pic.has_alpha = true;
  auto out = gif::encode(pic, at_quality(100));
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto info = run_tool("/usr/bin/gifsicle", {"--info", write_temp("encoded.gif", out.value()).string()});
  ASSERT_TRUE(info.ok) << info.out;
  EXPECT_NE(info.out.find("5 images"), std::string::npos) << info.out;
  // A loop count of 0 is what gifsicle reports as "loop forever".
  EXPECT_NE(info.out.find("loop forever"), std::string::npos) << info.out;
  auto back = gif::decode(out.value());
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->frames.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    auto expected = pic.frames[i].rgba;
    for (std::size_t p = 0; p < expected.size(); p += 4) {
      // The decoder is expected to return transparent pixels as all zero, so their RGB is cleared
      // before the exact comparison.
      if (expected[p + 3] == 0) expected[p] = expected[p + 1] = expected[p + 2] = 0;
    }
    EXPECT_EQ(max_difference(back->frames[i].rgba, expected), 0) << "frame " << i;
  }
}

// Animations made here, pixel by pixel, for the round trip at full
// quality: every frame as a viewer composites it must come back exactly.
struct Animation {
  std::string name;
  Picture picture;
  // Phrases searched for in gifsicle's --info output for this animation's encoding.
  std::vector<std::string> info;  // what gifsicle --info must say of our output
};

constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};

Picture canvas(std::uint32_t w, std::uint32_t h, std::uint32_t loops) {
  Picture p;
  p.width = w;
  p.height = h;
  p.loop_count = loops;
  return p;
}

// The size is taken in std::size_t so width * height * 4 is not computed in 32 bits; every pixel
// is set to `c`.
Frame filled(const Picture& p, const std::uint8_t (&c)[4], std::uint32_t delay_ms) {
  Frame f;
  f.delay_ms = delay_ms;
  f.rgba.resize(std::size_t{p.width} * p.height * 4);
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) std::copy(c, c + 4, &f.rgba[i]);
  return f;
}

// There is no bounds check: the rectangle must lie inside the frame. Pixels are row-major, index
// (y * width + x) * 4.
void paint(const Picture& p, Frame& f, int x0, int y0, int w, int h, const std::uint8_t (&c)[4]) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) std::copy(c, c + 4, &f.rgba[(std::size_t(y) * p.width + x) * 4]);
}

std::vector<Animation> animations() {
  std::vector<Animation> all;
  const std::uint8_t sky[4] = {40, 90, 200, 255}, red[4] = {220, 30, 30, 255}, white[4] = {255, 255, 255, 255};
  {
    // A square moving over a striped background that never changes: after
    // the first frame only the square's old and new places are written.
    Animation a{"moving square", canvas(48, 32, 0), {"loop forever", "image #1 8x6 at 4,10", "image #2 8x6 at 6,10"}};
    for (int i = 0; i < 4; ++i) {
      Frame f = filled(a.picture, sky, 80);
      for (int y = 0; y < 32; y += 4) paint(a.picture, f, 0, y, 48, 1, white);
      paint(a.picture, f, 4 + 2 * i, 10, 6, 6, red);
      a.picture.frames.push_back(std::move(f));
    }
    all.push_back(std::move(a));
  }
  {
    // A sprite walking over a transparent canvas: where it was must turn
    // transparent again, never keep its old colours.
    Animation a{"sprite over transparency", canvas(40, 24, 5), {"loop count 5", "disposal background"}};
    for (int i = 0; i < 5; ++i) {
      // Delays 60, 70, 80, 90, 100 ms; the sprite steps 7 pixels right each frame and its top
      // alternates between rows 6 and 9, with a 2x2 white mark at an offset of (2, 2).
      Frame f = filled(a.picture, kClear, 60 + 10 * i);
      paint(a.picture, f, 3 + 7 * i, 6 + (i % 2) * 3, 6, 8, red);
      paint(a.picture, f, 5 + 7 * i, 8 + (i % 2) * 3, 2, 2, white);
      a.picture.frames.push_back(std::move(f));
    }
    a.picture.has_alpha = true;
    all.push_back(std::move(a));
  }
  {
    // A frame identical to the one before still holds its own delay.
    Animation a{"repeated frame", canvas(16, 16, 2), {"loop count 2", "image #2 1x1", "delay 0.70s"}};
    for (int i = 0; i < 4; ++i) {
      Frame f = filled(a.picture, sky, i == 2 ? 700 : 100);
      paint(a.picture, f, i == 3 ? 8 : 2, 2, 4, 4, red);
      a.picture.frames.push_back(std::move(f));
    }
    all.push_back(std::move(a));
  }
  {
    // Scattered changes in a two-colour pattern: a pixel left as it is may
    // be written transparent or in its own colour, and its own colour often
    // continues the pattern's strings further.
    Animation a{"scattered changes", canvas(64, 32, 0), {"2 images"}};
    // A fixed seed makes the pattern the same every run. Thanks to `&&`, `next()` runs only in
    // frame 1, flipping about one pixel in seven.
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 2; ++i) {
      Frame f = filled(a.picture, sky, 90);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
          const bool flip = i == 1 && (next() >> 24) % 7 == 0;
          // A checkerboard, white where x + y is even, inverted at each flipped pixel.
          if (((x + y) % 2 == 0) != flip) paint(a.picture, f, x, y, 1, 1, white);
        }
      a.picture.frames.push_back(std::move(f));
    }
    all.push_back(std::move(a));
  }
  {
    // A still frame with a fully transparent 4x8 block, which makes gifsicle report "transparent".
    Animation a{"single frame", canvas(24, 12, 0), {"1 image", "transparent"}};
    Frame f = filled(a.picture, sky, 0);
    paint(a.picture, f, 3, 3, 5, 5, red);
    paint(a.picture, f, 16, 2, 4, 8, kClear);
    a.picture.frames.push_back(std::move(f));
    all.push_back(std::move(a));
  }
  {
    // 256 colours of noise in frames larger than one code table, so codes
    // reach their widest and the table is cleared or kept full. The second
    // frame draws every colour, so it has no index to spare for
    // transparency and writes the pixels it keeps in their own colours.
    Animation a{"noise past the code table", canvas(160, 120, 0), {"2 images"}};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::array<std::uint8_t, 4>> palette(256);
    // Colour k is (k, 255 - k, k * 7 wrapped to 8 bits, 255), giving 256 opaque colours.
    for (int k = 0; k < 256; ++k) palette[k] = {std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k * 7), 255};
    for (int i = 0; i < 2; ++i) {
      Frame f = filled(a.picture, kClear, 50);
      for (std::size_t p = 0; p < f.rgba.size() / 4; ++p) {
        // In frame 1 the left 80 columns copy frame 0's pixel; `next()` is still called for every
        // pixel, but only pixels not kept use its colour.
        const bool keep = i == 1 && (p % 160) < 80;
        const auto& c = keep ? palette[(next() >> 16) & 0xff] : palette[(next() >> 24) & 0xff];
        if (keep) {
          std::copy(&a.picture.frames[0].rgba[p * 4], &a.picture.frames[0].rgba[p * 4] + 4, &f.rgba[p * 4]);
        } else {
          std::copy(c.begin(), c.end(), &f.rgba[p * 4]);
        }
      }
      a.picture.frames.push_back(std::move(f));
    }
    all.push_back(std::move(a));
  }
  return all;
}

// Hidden pixels carry no colour.
std::vector<std::uint8_t> as_shown(std::vector<std::uint8_t> rgba) {
  // Works on its own copy and clears RGB wherever alpha is 0, matching what the decoder is
  // expected to return for hidden pixels.
  for (std::size_t p = 0; p < rgba.size(); p += 4)
    if (rgba[p + 3] == 0) rgba[p] = rgba[p + 1] = rgba[p + 2] = 0;
  return rgba;
}

TEST(Gif, FullQualityShowsEveryFrameExactlyWithItsTiming) {
  for (const Animation& a : animations()) {
    SCOPED_TRACE(a.name);
    auto out = gif::encode(a.picture, at_quality(100));
    ASSERT_TRUE(out.ok()) << out.error().text();
    const auto path = write_temp("roundtrip.gif", out.value());
    auto info = run_tool("/usr/bin/gifsicle", {"--info", path.string()});
    ASSERT_TRUE(info.ok) << info.out;
    for (const std::string& line : a.info)
      EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    // gifsicle decodes every frame's codes as well.
    auto read = run_tool("/usr/bin/gifsicle", {"-o", "/dev/null", path.string()});
    EXPECT_TRUE(read.ok) << read.out;

    auto back = gif::decode(out.value());
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->frames.size(), a.picture.frames.size());
    // Delays and loop count are compared only when `animated()` holds for the source picture.
    if (a.picture.animated()) {
      EXPECT_EQ(delays(back.value()), delays(a.picture));
      EXPECT_EQ(back->loop_count, a.picture.loop_count);
    }
    for (std::size_t i = 0; i < a.picture.frames.size(); ++i) {
      // Whole frames must match byte for byte, colours included.
      EXPECT_EQ(back->frames[i].rgba, as_shown(a.picture.frames[i].rgba)) << "frame " << i;
    }
  }
}

TEST(Gif, LowerQualityKeepsTransparencyAndTiming) {
  for (const Animation& a : animations()) {
    SCOPED_TRACE(a.name);
    for (std::uint32_t q : {30u, 75u}) {
      auto out = gif::encode(a.picture, at_quality(q));
      ASSERT_TRUE(out.ok()) << out.error().text();
      auto read = run_tool("/usr/bin/gifsicle", {"-o", "/dev/null", write_temp("lossy.gif", out.value()).string()});
      EXPECT_TRUE(read.ok) << read.out;
      auto back = gif::decode(out.value());
      ASSERT_TRUE(back.ok()) << back.error().text();
      ASSERT_EQ(back->frames.size(), a.picture.frames.size());
      if (a.picture.animated()) {
        EXPECT_EQ(delays(back.value()), delays(a.picture));
      }
      for (std::size_t i = 0; i < a.picture.frames.size(); ++i) {
        const auto& want = a.picture.frames[i].rgba;
        const auto& got = back->frames[i].rgba;
        // At lower quality only the alpha samples must match; colours may change.
        for (std::size_t p = 3; p < want.size(); p += 4)
          ASSERT_EQ(got[p], want[p]) << "frame " << i << " pixel " << p / 4;
      }
    }
  }
}

TEST(Gif, ThroughWebPAndBackKeepsTheAnimation) {
  auto pic = gif::decode(fixture("anim.gif"));
  ASSERT_TRUE(pic.ok());
  // Goes GIF to WebP to GIF at quality 75; the final delays and loop count are checked against the
  // original GIF.
  auto as_webp = webp::encode(pic.value(), at_quality(75));
  ASSERT_TRUE(as_webp.ok()) << as_webp.error().text();
  auto mid = webp::decode(as_webp.value());
  ASSERT_TRUE(mid.ok()) << mid.error().text();
  EXPECT_EQ(mid->frames.size(), 4u);
  EXPECT_EQ(mid->loop_count, 3u);
  auto as_gif = gif::encode(mid.value(), at_quality(75));
  ASSERT_TRUE(as_gif.ok()) << as_gif.error().text();
  auto back = gif::decode(as_gif.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->frames.size(), 4u);
  EXPECT_EQ(delays(back.value()), delays(pic.value()));
  EXPECT_EQ(back->loop_count, 3u);
}

TEST(Gif, DamagedFilesFailWithGifCodes) {
  // Every decode and compress failure on a damaged anim.gif must carry a code from 20400 to 20410.
  ASSERT_NO_FATAL_FAILURE(expect_damaged_forms_fail(kGif, fixture("anim.gif"), at_quality(75), 20400u, 20410u));
}

TEST(Gif, RasterAndHeader) {
  auto r = gif::decode_raster(fixture("photo.gif"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgba8);
  // Rgba8 takes four bytes a pixel: 160 * 120 * 4 = 76800.
  EXPECT_EQ(r->data.size(), 160u * 120 * 4);

  auto dims = header_of(kGif, test::imaging::fixtures() / "anim.gif");
  ASSERT_TRUE(dims.ok()) << dims.error();
  EXPECT_EQ(dims.value(), std::make_pair(64u, 48u));

  // Four bytes cannot hold a GIF header; the file opens, so the failure must come from
  // `header_dimensions`.
  EXPECT_FALSE(header_of(kGif, write_temp("not.gif", "GIF8")).ok());
}

}  // namespace
}  // namespace vorlin::imaging
