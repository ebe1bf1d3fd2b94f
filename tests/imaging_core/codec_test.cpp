// The codec face: decoder by extension, header dimensions, Lanczos3 resize
// (Pillow as the oracle) and PNG saving.

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "lib/imaging/image.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/resize.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;
using namespace vorlin::imaging;
using namespace vorlin::test;
using namespace vorlin::test::img;

namespace {

// The format comes from the extension alone, in any letter case. bmp is recognised but
// unsupported, and names without a usable extension give no format.
TEST(CodecFormat, ChosenByExtensionIgnoringCase) {
  using F = OutputImageFormat;
  const struct {
    std::string name;
    std::optional<F> want;
  } cases[] = {
      {"a.jpg", F::Jpeg},   {"A.JPG", F::Jpeg},          {"a.Jpeg", F::Jpeg},     {"a.png", F::Png},
      {"a.PNG", F::Png},    {"a.gif", F::Gif},           {"a.WebP", F::WebP},     {"a.tif", F::Tiff},
      {"a.TIFF", F::Tiff},  {"a.bmp", std::nullopt},     {"photo", std::nullopt}, {".png", std::nullopt},
      {"a.", std::nullopt}, {"dir.png/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = format_from_path(c.name);
    EXPECT_EQ(f.ok(), c.want.has_value()) << c.name;
    if (f && c.want) {
      EXPECT_EQ(*f, *c.want) << c.name;
    }
  }
  // The two failures carry different messages: one names the unsupported extension, the other says
  // no format could be found.
  EXPECT_EQ(format_from_path("a.bmp").error(), "The image format \"bmp\" is not supported");
  EXPECT_EQ(format_from_path("photo").error(), "The image format could not be determined from the file name");
}

class Codec : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Codec, ReadsDimensionsFromTheHeader) {
  // testsrc writes these images, and Pillow makes the 1x1 case.
  testsrc(dir / "photo.jpg", 320, 240);
  testsrc(dir / "photo.png", 122, 44);
  python("from PIL import Image\nImage.new('RGB', (1, 1)).save('" + (dir / "one.png").string() + "')\n");
  fs::copy_file(dir / "photo.jpg", dir / "SHOUT.JPG");
  // The copies under other names show that the decoder is picked by extension, not content: a PNG
  // named .jpg fails in the JPEG reader.
  fs::copy_file(dir / "photo.png", dir / "png_named.jpg");
  fs::copy_file(dir / "photo.png", dir / "noext");
  fs::create_directory(dir / "folder.png");
  using D = vorlin::ImageDimensions;
  EXPECT_EQ(*read_image_dimensions((dir / "photo.jpg").string()), (D{320, 240}));
  EXPECT_EQ(*read_image_dimensions((dir / "SHOUT.JPG").string()), (D{320, 240}));
  EXPECT_EQ(*read_image_dimensions((dir / "photo.png").string()), (D{122, 44}));
  EXPECT_EQ(*read_image_dimensions((dir / "one.png").string()), (D{1, 1}));

  auto wrong = read_image_dimensions((dir / "png_named.jpg").string());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("Not a JPEG file"), std::string::npos) << wrong.error();
  EXPECT_EQ(read_image_dimensions((dir / "noext").string()).error(),
            "The image format could not be determined from the file name");
  // A directory, a file with no extension and a missing file each give their own message.
  EXPECT_EQ(read_image_dimensions((dir / "folder.png").string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_image_dimensions((dir / "missing.png").string()).error(), "Image does not exist in the given path.");

  // A backslash is part of a file name here, not a separator.
  fs::copy_file(dir / "photo.png", dir / "a\\b.png");
  EXPECT_EQ(*read_image_dimensions((dir / "a\\b.png").string()), (D{122, 44}));
  // Joining with a backslash names a file that does not exist, since only '/' separates path parts
  // here.
  EXPECT_EQ(read_image_dimensions(dir.path().string() + "\\photo.png").error(),
            "Image does not exist in the given path.");
}

TEST_F(Codec, AnswersTheLargestHeaderSizesUnchanged) {
  // A PNG signature and header alone: the pixels are never read, so a size
  // whose bytes would not fit in memory is still answered.
  struct Case {
    std::uint8_t depth, colour;
  };
  // Four bit-depth and colour-type pairs, so the large size is answered whatever the pixel size
  // would be.
  for (const Case c : {Case{1, 0}, Case{8, 2}, Case{8, 6}, Case{16, 6}}) {
    SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << ", colour type " << int(c.colour));
    // The length is given explicitly because the literal holds NUL bytes, which would otherwise
    // end it early.
    std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\x7F\xFF\xFF\xFF\0\0\0\x01", 24);
    // Bit depth and colour type, then zero compression, filter and interlace bytes, completing the
    // 13 bytes of IHDR data.
    png += std::string{char(c.depth), char(c.colour), 0, 0, 0};
    // IHDR's CRC.
    const std::uint32_t crc = [&] {
      std::uint32_t v = 0xFFFFFFFFu;
      for (std::size_t i = 12; i < 29; ++i) {
        v ^= std::uint8_t(png[i]);
        for (int k = 0; k < 8; ++k) v = v & 1 ? 0xEDB88320u ^ (v >> 1) : v >> 1;
      }
      return ~v;
    }();
    // Appended most significant byte first, as PNG stores it.
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>(crc >> s));
    write_file(dir / "huge.png", png);
    auto d = read_image_dimensions((dir / "huge.png").string());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 2147483647u);
    EXPECT_EQ(d->height, 1u);

    // A damaged header is still refused.
    png[20] ^= 0x01;
    write_file(dir / "damaged.png", png);
    auto damaged = read_image_dimensions((dir / "damaged.png").string());
    ASSERT_FALSE(damaged);
    // rfind at position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(damaged.error().rfind("Not a readable PNG: ", 0), 0u) << damaged.error();
  }
}

// Differences between our Lanczos3 and Pillow's as they show: colour
// weighted by its alpha, in 8-bit steps.
struct Diff {
  int max = 0;
  double mean = 0;
};
// Colour channels are scaled by their own pixel's alpha, so differences under transparency count
// less. They are then divided by 257 to map the 16-bit range onto 8-bit steps: a 16-bit difference
// of 514 at full alpha is 2 steps.
Diff compare(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  Diff d;
  // Mismatched sizes or empty input return 999, so every limit fails.
  if (a.size() != b.size() || a.empty()) return {999, 999};
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 4; ++c) {
      const double wa = c == 3 ? 1.0 : a[i + 3] / 65535.0, wb = c == 3 ? 1.0 : b[i + 3] / 65535.0;
      const double v = std::abs(a[i + c] * wa - b[i + c] * wb) / 257.0;
      d.max = std::max(d.max, static_cast<int>(std::lround(v)));
      sum += v;
    }
  // The mean is taken over all channel values, alpha included.
  d.mean = sum / a.size();
  return d;
}

TEST_F(Codec, Lanczos3MatchesPillow) {
  testsrc(dir / "src.png", 97, 61);
  // Pillow rewrites the source as RGB. It also builds alpha.png, which has the same colours plus a
  // radial-gradient alpha channel.
  python(
      "from PIL import Image\n"
      "im = Image.open('" +
      (dir / "src.png").string() +
      "').convert('RGB')\n"
      "im.save('" +
      (dir / "src.png").string() +
      "')\n"
      "a = Image.merge('RGBA', im.split() + (Image.radial_gradient('L').resize(im.size),))\n"
      "a.save('" +
      (dir / "alpha.png").string() + "')\n");
  // Shrinks, enlargements and one-axis changes. Alpha images allow one 8-bit step more than opaque
  // ones.
  const struct {
    std::string src;
    std::uint32_t w, h;
    int max;
  } cases[] = {
      {"src.png", 40, 30, 2}, {"src.png", 150, 90, 2},  {"src.png", 97, 20, 2},
      {"src.png", 13, 61, 2}, {"alpha.png", 40, 30, 3}, {"alpha.png", 200, 130, 3},
  };
  for (const auto& c : cases) {
    auto raster = load_raster(dir / c.src);
    ASSERT_TRUE(raster) << raster.error();
    auto resized = resize_exact(*raster, c.w, c.h);
    ASSERT_TRUE(resized) << resized.error();
    EXPECT_EQ(resized->layout, raster->layout);
    EXPECT_EQ(resized->width, c.w);
    EXPECT_EQ(resized->height, c.h);
    // The names carry the size and source, so each case writes its own files.
    const fs::path ours = dir / ("ours_" + std::to_string(c.w) + "x" + std::to_string(c.h) + c.src);
    const fs::path theirs = dir / ("pil_" + std::to_string(c.w) + "x" + std::to_string(c.h) + c.src);
    ASSERT_TRUE(save_png(*resized, ours));
    python(
        "from PIL import Image\n"
        "Image.open('" +
        (dir / c.src).string() + "').resize((" + std::to_string(c.w) + ", " + std::to_string(c.h) +
        "), Image.LANCZOS).save('" + theirs.string() + "')\n");
    const Diff d = compare(libpng_rgba16(ours), libpng_rgba16(theirs));
    EXPECT_LE(d.max, c.max) << c.src << " " << c.w << "x" << c.h;
    // Beyond the worst single value, the average must stay under half an 8-bit step.
    EXPECT_LT(d.mean, 0.5) << c.src << " " << c.w << "x" << c.h;
  }
}

TEST_F(Codec, ResizeAndSaveKeepThePixelLayout) {
  const struct {
    std::string pix_fmt;
    PixelLayout layout;
  } cases[] = {
      {"gray", PixelLayout::L8},      {"rgb24", PixelLayout::Rgb8},    {"rgba", PixelLayout::Rgba8},
      {"gray16be", PixelLayout::L16}, {"rgb48be", PixelLayout::Rgb16}, {"rgba64be", PixelLayout::Rgba16},
      {"ya8", PixelLayout::La8},
  };
  for (const auto& c : cases) {
    const fs::path src = dir / (c.pix_fmt + ".png");
    // ffmpeg's pix_fmt sets the stored layout. Each one maps to one PixelLayout, including the
    // 16-bit big-endian formats and grey with alpha.
    testsrc(src, 64, 48, "-pix_fmt " + c.pix_fmt);
    auto r = load_raster(src);
    ASSERT_TRUE(r) << c.pix_fmt << ": " << r.error();
    EXPECT_EQ(r->layout, c.layout) << c.pix_fmt;
    // Saving and reading back is exact.
    const fs::path same = dir / (c.pix_fmt + "_same.png");
    ASSERT_TRUE(save_png(*r, same));
    // Both files are decoded by libpng to 16-bit RGBA, so the comparison works the same for every
    // layout.
    EXPECT_EQ(libpng_rgba16(src), libpng_rgba16(same)) << c.pix_fmt;
    // pngcheck exiting with 0 means it accepted the written file as a valid PNG.
    EXPECT_EQ(sh("pngcheck -q " + quote(same.string())), 0);
    // 30x70 narrows and heightens the 64x48 source in one resize.
    auto resized = resize_exact(*r, 30, 70);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->layout, c.layout);
    const fs::path out = dir / (c.pix_fmt + "_30x70.png");
    ASSERT_TRUE(save_png(*resized, out));
    auto back = load_raster(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layout, c.layout);
    EXPECT_EQ(back->width, 30u);
    EXPECT_EQ(back->height, 70u);
    // The reloaded pixels equal the resized buffer exactly, so saving adds no conversion.
    EXPECT_TRUE(back->data == resized->data) << c.pix_fmt;
  }
}

TEST_F(Codec, OpenTurnsJpegUprightAndFailsOnOtherContent) {
  // The EXIF entry written here makes the loader turn the 60x20 image, so it loads as 20x60.
  python(
      "from PIL import Image\n"
      "ex = Image.Exif(); ex[0x0112] = 6\n"
      "Image.new('RGB', (60, 20), (10, 200, 30)).save('" +
      (dir / "turned.jpg").string() + "', exif=ex.tobytes())\n");
  auto r = load_raster(dir / "turned.jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 20u);
  EXPECT_EQ(r->height, 60u);
  EXPECT_EQ(r->layout, PixelLayout::Rgb8);
  testsrc(dir / "p.png", 8, 8);
  fs::copy_file(dir / "p.png", dir / "p.jpg");
  auto bad = load_raster(dir / "p.jpg");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("Not a JPEG file"), std::string::npos) << bad.error();
  EXPECT_EQ(load_raster(dir / "gone.png").error(), "No such file or directory (os error 2)");
  // Saving into a missing directory fails with the OS message rather than creating the directory.
  EXPECT_EQ(save_png(*r, dir / "no" / "x.png").error(), "No such file or directory (os error 2)");
}

}  // namespace
