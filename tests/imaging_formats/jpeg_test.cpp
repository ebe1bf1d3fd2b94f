// JPEG through both library operations, judged by the format's own
// reference tools and by ffmpeg as a pixel oracle.

#include <array>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../imaging_core/formats_fixture.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/jpeg.hpp"
#include "lib/imaging/image.hpp"

namespace fs = std::filesystem;
using namespace vorlin::imaging;
using namespace vorlin::test;
using namespace vorlin::test::img;

namespace {

bool has_marker(const std::string& jpeg, unsigned char marker) {
  for (std::size_t i = 2; i + 3 < jpeg.size();) {
    if (std::uint8_t(jpeg[i]) != 0xFF) return false;
    const unsigned char m = jpeg[i + 1];
    if (m == marker) return true;
    if (m == 0xDA) return false;  // entropy data follows
    i += 2 + (std::uint8_t(jpeg[i + 2]) << 8 | std::uint8_t(jpeg[i + 3]));
  }
  return false;
}

}  // namespace

TEST_F(Formats, JpegAtEachQualityDecodesWithDjpegAndIsProgressive) {
  const fs::path src = photo_jpg();
  std::uintmax_t prev = 0;
  for (std::uint32_t q : {10u, 75u, 100u}) {
    const fs::path out = dir / ("q" + std::to_string(q) + ".jpg");
    ASSERT_TRUE(compress(src, out, params_for(q))) << q;
    const std::string bytes = read_file(out);
    EXPECT_EQ(detect_format(bytes), OutputImageFormat::Jpeg);
    EXPECT_TRUE(has_marker(bytes, 0xC2)) << "progressive frame expected at q" << q;
    EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0) << q;
    EXPECT_GT(fs::file_size(out), prev) << "size grows with quality";
    prev = fs::file_size(out);
  }
  CompressionParameters base = params_for(75);
  base.jpeg_progressive = false;
  const fs::path baseline = dir / "baseline.jpg";
  ASSERT_TRUE(compress(src, baseline, base));
  EXPECT_FALSE(has_marker(read_file(baseline), 0xC2));
  // Optimised Huffman tables beat the standard ones cjpeg writes by default.
  must("djpeg " + quote(src.string()) + " | cjpeg -quality 75 -baseline -outfile " +
       quote((dir / "cjpeg.jpg").string()));
  EXPECT_LT(fs::file_size(baseline), fs::file_size(dir / "cjpeg.jpg"));
}

// The layouts the encoder writes, at odd sizes: a source JPEG of each, made
// by Pillow from smooth gradients in three directions, so that any damage
// to a block shows.
namespace {

struct Layout {
  std::string name;
  int w, h;
  std::string mode;         // Pillow mode of the source JPEG
  std::uint8_t sampling;    // jpeg_chroma_subsampling
  std::string expect_comp;  // in djpeg's frame line
};

const Layout kLayouts[] = {
    {"one_pixel", 1, 1, "RGB", 4, "components=3"},     {"odd_420", 17, 9, "RGB", 2, "components=3"},
    {"odd_444", 17, 9, "RGB", 0, "components=3"},      {"photo_420", 320, 240, "RGB", 4, "components=3"},
    {"photo_444", 320, 240, "RGB", 0, "components=3"}, {"grey", 33, 21, "L", 4, "components=1"},
    {"cmyk", 40, 24, "CMYK", 4, "components=4"},
};

fs::path layout_source(const fs::path& dir, const Layout& c) {
  const fs::path src = dir / (c.name + ".jpg");
  python(
      "from PIL import Image\n"
      "g = Image.radial_gradient('L')\n"
      "im = Image.merge('RGB', (g, g.rotate(90), Image.linear_gradient('L'))).resize((" +
      std::to_string(c.w) + ", " + std::to_string(c.h) +
      "))\n"
      "im.convert('" +
      c.mode + "').save('" + src.string() + "', quality=97, subsampling=0)\n");
  return src;
}

}  // namespace

// Every layout the encoder writes goes through the trellis quantiser: the
// output decodes, stays close to its source, and never shrinks as the
// quality rises.
TEST_F(Formats, JpegTrellisAtOddSizesAndEveryLayout) {
  for (const Layout& c : kLayouts) {
    const fs::path src = layout_source(dir.path(), c);
    std::uintmax_t prev = 0;
    for (std::uint32_t q : {20u, 50u, 75u, 90u, 100u}) {
      CompressionParameters p = params_for(q);
      p.jpeg_chroma_subsampling = c.sampling;
      const fs::path out = dir / (c.name + "_q" + std::to_string(q) + ".jpg");
      const std::string name = c.name + " q" + std::to_string(q);
      ASSERT_TRUE(compress(src, out, p)) << name;
      EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0) << name;
      EXPECT_TRUE(contains(capture("(djpeg -verbose -verbose -outfile /dev/null " + quote(out.string()) + " 2>&1)"),
                           c.expect_comp))
          << name;
      EXPECT_GE(fs::file_size(out), prev) << name << ": a higher quality must never be smaller";
      prev = fs::file_size(out);
      if (q < 75) continue;
      // Close to the source as Pillow decodes both (CMYK included); on the
      // 17 x 9 picture cjpeg itself is 3 to 6 off.
      EXPECT_EQ(sh("/usr/bin/python3 -c " + quote("from PIL import Image, ImageChops, ImageStat\n"
                                                  "a = Image.open('" +
                                                  src.string() +
                                                  "').convert('RGB')\n"
                                                  "b = Image.open('" +
                                                  out.string() +
                                                  "').convert('RGB')\n"
                                                  "m = sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3\n"
                                                  "raise SystemExit(0 if m < 8 else 1)\n")),
                0)
          << name << ": drifted from its source";
    }
  }
}

// The scans are chosen for size on the coefficients the trellis made:
// the same coefficients written again with the library's own progressive
// script (jpegtran) are never smaller, and decode to the same pixels. On a
// picture of some size the choice finds fewer bytes.
TEST_F(Formats, JpegScansChosenForSizeBeatTheLibrarysScriptAndDecodeAlike) {
  for (const Layout& c : kLayouts) {
    const fs::path src = layout_source(dir.path(), c);
    for (std::uint32_t q : {50u, 95u}) {
      CompressionParameters p = params_for(q);
      p.jpeg_chroma_subsampling = c.sampling;
      const std::string name = c.name + " q" + std::to_string(q);
      const fs::path ours = dir / (c.name + "_ours.jpg"), library = dir / (c.name + "_library.jpg");
      ASSERT_TRUE(compress(src, ours, p)) << name;
      EXPECT_TRUE(has_marker(read_file(ours), 0xC2)) << name;
      must("jpegtran -progressive -optimize -copy all -outfile " + quote(library.string()) + " " +
           quote(ours.string()));
      if (c.w * c.h >= 320 * 240)
        EXPECT_LT(fs::file_size(ours), fs::file_size(library)) << name;
      else
        EXPECT_LE(fs::file_size(ours), fs::file_size(library)) << name;
      const std::string pixels = capture("djpeg -ppm " + quote(ours.string()));
      EXPECT_FALSE(pixels.empty()) << name;
      EXPECT_EQ(pixels, capture("djpeg -ppm " + quote(library.string()))) << name;
    }
  }
}

// At the same quality setting the trellis spends fewer bytes than the plain
// quantiser of cjpeg with optimised, progressive coding, for next to the
// same SSIM.
TEST_F(Formats, JpegTrellisIsSmallerThanCjpegAtTheSameQuality) {
  const fs::path src = dir / "grain.png", ppm = dir / "grain.ppm";
  must(ffmpeg() +
       " -v error -f lavfi -i testsrc2=size=480x320 -vf noise=alls=12:allf=t,gblur=sigma=0.6 "
       "-frames:v 1 -pix_fmt rgb24 -y " +
       quote(src.string()));
  must(ffmpeg() + " -v error -i " + quote(src.string()) + " -y " + quote(ppm.string()));
  const fs::path ours = dir / "grain_ours.jpg", theirs = dir / "grain_cjpeg.jpg";
  ASSERT_TRUE(convert(src, ours, params_for(75), OutputImageFormat::Jpeg));
  must("cjpeg -quality 75 -progressive -optimize -outfile " + quote(theirs.string()) + " " + quote(ppm.string()));
  EXPECT_LT(fs::file_size(ours), fs::file_size(theirs) * 0.97);
  auto ssim = [&](const fs::path& p) {
    const fs::path log = p.string() + ".ssim";
    must(ffmpeg() + " -hide_banner -nostdin -i " + quote(p.string()) + " -i " + quote(src.string()) +
         " -lavfi '[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]ssim' -f null - 2>" + quote(log.string()));
    const std::string text = read_file(log);
    const auto at = text.rfind("All:");
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + 4));
  };
  EXPECT_GT(ssim(ours), ssim(theirs) - 0.01);
}

TEST_F(Formats, JpegKeepsTheIccProfileAndDropsOtherMetadata) {
  const fs::path src = dir / "meta.jpg";
  python(
      "from PIL import Image, ImageCms\n"
      "im = Image.radial_gradient('L').convert('RGB').resize((120, 90))\n"
      "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
      "ex = Image.Exif(); ex[0x010F] = 'CameraMaker'; ex[0x0110] = 'Model'\n"
      "im.save('" +
      src.string() + "', quality=95, icc_profile=icc, exif=ex.tobytes(), comment=b'hello')\n");
  for (bool lossless : {false, true}) {
    CompressionParameters p = params_for(75);
    p.jpeg_optimize = lossless;
    const fs::path out = dir / (lossless ? "meta_lossless.jpg" : "meta_out.jpg");
    ASSERT_TRUE(compress(src, out, p));
    const std::string bytes = read_file(out);
    EXPECT_TRUE(contains(bytes, std::string("ICC_PROFILE\0", 12))) << lossless;
    EXPECT_FALSE(contains(bytes, "CameraMaker")) << lossless;
    EXPECT_FALSE(contains(bytes, "hello")) << lossless;
    EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0);
  }
}

TEST_F(Formats, JpegLosslessPathKeepsEveryCoefficient) {
  const fs::path src = photo_jpg();
  CompressionParameters p = params_for(75);
  p.jpeg_optimize = true;
  const fs::path out = dir / "lossless.jpg";
  ASSERT_TRUE(compress(src, out, p));
  EXPECT_TRUE(has_marker(read_file(out), 0xC2));
  // Same coefficients, so the same decoder yields the same pixels.
  EXPECT_EQ(capture("djpeg -ppm " + quote(src.string())), capture("djpeg -ppm " + quote(out.string())));
  // The scans are chosen for size here too: never larger than the
  // library's own progressive script.
  const fs::path library = dir / "library.jpg";
  must("jpegtran -progressive -optimize -copy none -outfile " + quote(library.string()) + " " + quote(src.string()));
  EXPECT_LE(fs::file_size(out), fs::file_size(library));
}

// A picture with four distinct quadrants, stored turned, with an EXIF tag
// that turns it back.
TEST_F(Formats, JpegOrientationLooksTheSameAfterCompression) {
  const std::string d = dir.path().string() + "/";
  python(
      "from PIL import Image, ImageOps\n"
      "im = Image.new('RGB', (64, 32))\n"
      "for x in range(64):\n"
      "  for y in range(32):\n"
      "    im.putpixel((x, y), (255 if x < 32 else 0, 255 if y < 16 else 0, 128))\n"
      "for o in (3, 5, 6, 8):\n"
      "  ex = Image.Exif(); ex[0x0112] = o\n"
      "  im.save('" +
      d +
      "turned%d.jpg' % o, quality=95, exif=ex.tobytes())\n"
      "  ImageOps.exif_transpose(Image.open('" +
      d + "turned%d.jpg' % o)).save('" + d + "upright%d.png' % o)\n");
  const int orientations[] = {3, 5, 6, 8};
  for (int o : orientations)
    for (bool lossless : {false, true}) {
      CompressionParameters p = params_for(90);
      p.jpeg_optimize = lossless;
      ASSERT_TRUE(compress(dir / ("turned" + std::to_string(o) + ".jpg"),
                           dir / ("out" + std::to_string(o) + (lossless ? "l" : "r") + ".jpg"), p));
    }
  // How a viewer shows each output: its own tag (if any) applied.
  python(
      "from PIL import Image, ImageOps\n"
      "for o in (3, 5, 6, 8):\n"
      "  for k in 'lr':\n"
      "    ImageOps.exif_transpose(Image.open('" +
      d +
      "out%d%s.jpg' % (o, k))).convert('RGB')"
      ".save('" +
      d + "shown%d%s.png' % (o, k))\n");
  for (int o : orientations)
    for (const char* k : {"l", "r"}) {
      const auto a = libpng_rgba16(dir / ("upright" + std::to_string(o) + ".png"));
      const auto b = libpng_rgba16(dir / ("shown" + std::to_string(o) + k + ".png"));
      ASSERT_EQ(a.size(), b.size()) << o << k;
      ASSERT_FALSE(a.empty());
      double diff = 0;
      for (std::size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i] >> 8) - int(b[i] >> 8));
      EXPECT_LT(diff / a.size(), 4.0) << "orientation " << o << " path " << k;
    }
}

TEST_F(Formats, TransparencyConvertedToJpegLandsOnWhite) {
  const fs::path src = dir / "alpha.png";
  python(
      "from PIL import Image\n"
      "im = Image.new('RGBA', (32, 32), (0, 0, 0, 0))\n"
      "for x in range(16):\n"
      "  for y in range(32): im.putpixel((x, y), (255, 0, 0, 255))\n"
      "im.save('" +
      src.string() + "')\n");
  const fs::path out = dir / "alpha.jpg";
  ASSERT_TRUE(convert(src, out, params_for(90), OutputImageFormat::Jpeg));
  auto pic = jpeg::decode(read_file(out));
  ASSERT_TRUE(pic.ok());
  const auto& px = pic->frames[0].rgba;
  const auto at = [&](int x, int y, int c) { return int(px[(y * 32 + x) * 4 + c]); };
  EXPECT_GT(at(28, 16, 0), 245);
  EXPECT_GT(at(28, 16, 1), 245);
  EXPECT_GT(at(28, 16, 2), 245);
  EXPECT_GT(at(4, 16, 0), 200);
  EXPECT_LT(at(4, 16, 1), 60);
}
