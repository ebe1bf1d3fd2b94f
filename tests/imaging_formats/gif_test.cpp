#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "format_checks.hpp"
#include "lib/imaging/gif.hpp"
#include "lib/imaging/webp.hpp"

namespace vorlin::imaging {
namespace {

// The fixtures and the shared checks.
using namespace test::imaging;

constexpr FormatCodec kGif{gif::decode, gif::compress, gif::decode_raster, gif::header_dimensions};

CompressionParameters at_quality(std::uint32_t q) {
  CompressionParameters p;
  p.gif_quality = q;
  p.webp_quality = q;
  return p;
}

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
      for (std::size_t p = 3; p < a.size(); p += 4) ASSERT_EQ(a[p], b[p]) << "frame " << i << " pixel " << p / 4;
      if (q == 100) EXPECT_EQ(max_difference(a, b), 0) << "frame " << i;
    }
  }
}

TEST(Gif, LowerQualityGivesSmallerFiles) {
  const std::string src = fixture("photo.gif");
  auto q10 = gif::compress(src, at_quality(10));
  auto q75 = gif::compress(src, at_quality(75));
  auto q100 = gif::compress(src, at_quality(100));
  ASSERT_TRUE(q10.ok() && q75.ok() && q100.ok());
  EXPECT_LT(q10->size(), q75->size());
  EXPECT_LE(q75->size(), q100->size());
  EXPECT_LT(q75->size(), src.size());
  for (auto* out : {&q10.value(), &q75.value(), &q100.value()}) {
    auto info = run_tool("/usr/bin/gifsicle", {"--info", write_temp("photo_out.gif", *out).string()});
    EXPECT_TRUE(info.ok) << info.out;
    EXPECT_NE(info.out.find("1 image"), std::string::npos) << info.out;
  }
  // Full quality keeps every pixel of a single palette picture.
  auto a = gif::decode(src);
  auto b = gif::decode(q100.value());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(max_difference(a->frames[0].rgba, b->frames[0].rgba), 0);
}

TEST(Gif, EncodesAMultiFramePictureAsAnAnimation) {
  Picture pic;
  pic.width = 20;
  pic.height = 10;
  pic.loop_count = 0;
  for (int i = 0; i < 5; ++i) {
    Frame f;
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
  EXPECT_NE(info.out.find("loop forever"), std::string::npos) << info.out;
  auto back = gif::decode(out.value());
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->frames.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    auto expected = pic.frames[i].rgba;
    for (std::size_t p = 0; p < expected.size(); p += 4) {
      if (expected[p + 3] == 0) expected[p] = expected[p + 1] = expected[p + 2] = 0;
    }
    EXPECT_EQ(max_difference(back->frames[i].rgba, expected), 0) << "frame " << i;
  }
}

TEST(Gif, ThroughWebPAndBackKeepsTheAnimation) {
  auto pic = gif::decode(fixture("anim.gif"));
  ASSERT_TRUE(pic.ok());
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
  ASSERT_NO_FATAL_FAILURE(expect_damaged_forms_fail(kGif, fixture("anim.gif"), at_quality(75), 20400u, 20410u));
}

TEST(Gif, RasterAndHeader) {
  auto r = gif::decode_raster(fixture("photo.gif"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->layout, PixelLayout::Rgba8);
  EXPECT_EQ(r->data.size(), 160u * 120 * 4);

  auto dims = header_of(kGif, test::imaging::fixtures() / "anim.gif");
  ASSERT_TRUE(dims.ok()) << dims.error();
  EXPECT_EQ(dims.value(), std::make_pair(64u, 48u));

  EXPECT_FALSE(header_of(kGif, write_temp("not.gif", "GIF8")).ok());
}

}  // namespace
}  // namespace vorlin::imaging
