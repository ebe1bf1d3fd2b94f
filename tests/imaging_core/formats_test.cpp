// JPEG and PNG through both library operations, judged by the formats'
// own reference tools and by ffmpeg as a pixel oracle.

#include <array>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/jpeg.hpp"
#include "lib/imaging/operations.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/png_optimize.hpp"

namespace fs = std::filesystem;
using namespace vorlin::imaging;
using namespace vorlin::test;
using namespace vorlin::test::img;

namespace {

CompressionParameters params_for(std::uint32_t q) {
  CompressionParameters p;
  p.jpeg_quality = p.gif_quality = p.webp_quality = q;
  p.png_quality = q < 100 ? q : 100;
  p.lossless = q >= 100;
  return p;
}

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

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class Formats : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path photo_jpg() {
    const fs::path p = dir / "photo.jpg";
    if (!fs::exists(p)) testsrc(p, 320, 240, "-q:v 2");
    return p;
  }
  fs::path photo_png() {
    const fs::path p = dir / "photo.png";
    if (!fs::exists(p)) testsrc(p, 200, 150);
    return p;
  }
};

TEST(Detect, TellsFormatsFromTheirSignatures) {
  using F = OutputImageFormat;
  const struct {
    std::string bytes;
    F want;
  } cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), F::Jpeg},
      {std::string("\x89PNG\r\n\x1A\n", 8), F::Png},
      {"GIF89a....", F::Gif},
      {"GIF87a....", F::Gif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), F::WebP},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), F::Unknown},
      {std::string("II*\0", 4), F::Tiff},
      {std::string("MM\0*", 4), F::Tiff},
      {std::string("BM6\0\0\0", 6), F::Unknown},
      {"", F::Unknown},
      {std::string("\xFF\xD8", 2), F::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_format(c.bytes), c.want) << c.bytes;
}

TEST_F(Formats, JpegAtEachQualityDecodesWithDjpegAndIsProgressive) {
  const fs::path src = photo_jpg();
  std::uintmax_t prev = 0;
  for (std::uint32_t q : {10u, 75u, 100u}) {
    const fs::path out = dir / ("q" + std::to_string(q) + ".jpg");
    ASSERT_FALSE(compress(src, out, params_for(q))) << q;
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
  ASSERT_FALSE(compress(src, baseline, base));
  EXPECT_FALSE(has_marker(read_file(baseline), 0xC2));
  // Optimised Huffman tables beat the standard ones cjpeg writes by default.
  must("djpeg " + quote(src.string()) + " | cjpeg -quality 75 -baseline -outfile " + quote((dir / "cjpeg.jpg").string()));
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
  python("from PIL import Image\n"
         "g = Image.radial_gradient('L')\n"
         "im = Image.merge('RGB', (g, g.rotate(90), Image.linear_gradient('L'))).resize((" + std::to_string(c.w) +
         ", " + std::to_string(c.h) + "))\n"
         "im.convert('" + c.mode + "').save('" + src.string() + "', quality=97, subsampling=0)\n");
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
      ASSERT_FALSE(compress(src, out, p)) << name;
      EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0) << name;
      EXPECT_TRUE(contains(capture("(djpeg -verbose -verbose -outfile /dev/null " + quote(out.string()) + " 2>&1)"),
                           c.expect_comp))
          << name;
      EXPECT_GE(fs::file_size(out), prev) << name << ": a higher quality must never be smaller";
      prev = fs::file_size(out);
      if (q < 75) continue;
      // Close to the source as Pillow decodes both (CMYK included); on the
      // 17 x 9 picture cjpeg itself is 3 to 6 off.
      EXPECT_EQ(sh("/usr/bin/python3 -c " +
                   quote("from PIL import Image, ImageChops, ImageStat\n"
                         "a = Image.open('" + src.string() + "').convert('RGB')\n"
                         "b = Image.open('" + out.string() + "').convert('RGB')\n"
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
      ASSERT_FALSE(compress(src, ours, p)) << name;
      EXPECT_TRUE(has_marker(read_file(ours), 0xC2)) << name;
      must("jpegtran -progressive -optimize -copy all -outfile " + quote(library.string()) + " " + quote(ours.string()));
      if (c.w * c.h >= 320 * 240) EXPECT_LT(fs::file_size(ours), fs::file_size(library)) << name;
      else EXPECT_LE(fs::file_size(ours), fs::file_size(library)) << name;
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
  must(ffmpeg() + " -v error -f lavfi -i testsrc2=size=480x320 -vf noise=alls=12:allf=t,gblur=sigma=0.6 "
       "-frames:v 1 -pix_fmt rgb24 -y " + quote(src.string()));
  must(ffmpeg() + " -v error -i " + quote(src.string()) + " -y " + quote(ppm.string()));
  const fs::path ours = dir / "grain_ours.jpg", theirs = dir / "grain_cjpeg.jpg";
  ASSERT_FALSE(convert(src, ours, params_for(75), OutputImageFormat::Jpeg));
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
  python("from PIL import Image, ImageCms\n"
         "im = Image.radial_gradient('L').convert('RGB').resize((120, 90))\n"
         "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
         "ex = Image.Exif(); ex[0x010F] = 'CameraMaker'; ex[0x0110] = 'Model'\n"
         "im.save('" + src.string() + "', quality=95, icc_profile=icc, exif=ex.tobytes(), comment=b'hello')\n");
  for (bool lossless : {false, true}) {
    CompressionParameters p = params_for(75);
    p.jpeg_optimize = lossless;
    const fs::path out = dir / (lossless ? "meta_lossless.jpg" : "meta_out.jpg");
    ASSERT_FALSE(compress(src, out, p));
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
  ASSERT_FALSE(compress(src, out, p));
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
  python("from PIL import Image, ImageOps\n"
         "im = Image.new('RGB', (64, 32))\n"
         "for x in range(64):\n"
         "  for y in range(32):\n"
         "    im.putpixel((x, y), (255 if x < 32 else 0, 255 if y < 16 else 0, 128))\n"
         "for o in (3, 5, 6, 8):\n"
         "  ex = Image.Exif(); ex[0x0112] = o\n"
         "  im.save('" + d + "turned%d.jpg' % o, quality=95, exif=ex.tobytes())\n"
         "  ImageOps.exif_transpose(Image.open('" + d + "turned%d.jpg' % o)).save('" + d + "upright%d.png' % o)\n");
  const int orientations[] = {3, 5, 6, 8};
  for (int o : orientations)
    for (bool lossless : {false, true}) {
      CompressionParameters p = params_for(90);
      p.jpeg_optimize = lossless;
      ASSERT_FALSE(compress(dir / ("turned" + std::to_string(o) + ".jpg"),
                            dir / ("out" + std::to_string(o) + (lossless ? "l" : "r") + ".jpg"), p));
    }
  // How a viewer shows each output: its own tag (if any) applied.
  python("from PIL import Image, ImageOps\n"
         "for o in (3, 5, 6, 8):\n"
         "  for k in 'lr':\n"
         "    ImageOps.exif_transpose(Image.open('" + d + "out%d%s.jpg' % (o, k))).convert('RGB')"
         ".save('" + d + "shown%d%s.png' % (o, k))\n");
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
  python("from PIL import Image\n"
         "im = Image.new('RGBA', (32, 32), (0, 0, 0, 0))\n"
         "for x in range(16):\n"
         "  for y in range(32): im.putpixel((x, y), (255, 0, 0, 255))\n"
         "im.save('" + src.string() + "')\n");
  const fs::path out = dir / "alpha.jpg";
  ASSERT_FALSE(convert(src, out, params_for(90), OutputImageFormat::Jpeg));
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

TEST_F(Formats, PngAtFullQualityKeepsEveryPixel) {
  struct Case {
    std::string name;
    std::string make;  // Pillow script writing OUT, or empty for ffmpeg
    std::string pix_fmt;
  } cases[] = {
      {"rgb", "", "rgb24"},
      {"rgb48_reducible", "", "rgb48be"},
      {"rgb48", "noise", "rgb48be"},
      {"rgba64", "noise", "rgba64be"},
      {"grey16", "noise", "gray16be"},
      {"rgba", "from PIL import Image\nim = Image.radial_gradient('L').resize((90, 70))\n"
               "rgba = Image.merge('RGBA', (im, im.rotate(90), im.rotate(45), im.point(lambda v: 255 - v)))\n"
               "rgba.save(OUT)\n", ""},
      {"grey", "from PIL import Image\nImage.linear_gradient('L').resize((70, 50)).save(OUT)\n", ""},
      {"palette_trns", "from PIL import Image\nim = Image.new('P', (40, 40))\n"
                       "im.putpalette([0,0,0, 255,0,0, 0,255,0, 0,0,255] + [0]*756)\n"
                       "for x in range(40):\n  for y in range(40): im.putpixel((x, y), (x // 10 + y) % 4)\n"
                       "im.info['transparency'] = bytes([0, 255, 128, 255])\nim.save(OUT, transparency=bytes([0, 255, 128, 255]))\n", ""},
      {"onebit", "from PIL import Image\nim = Image.new('1', (33, 17))\n"
                 "for x in range(33):\n  for y in range(17): im.putpixel((x, y), (x ^ y) & 1)\nim.save(OUT)\n", ""},
      {"key_colour", "from PIL import Image\nim = Image.new('RGBA', (30, 30), (10, 20, 30, 0))\n"
                     "for x in range(30):\n  for y in range(15): im.putpixel((x, y), (x * 8, y * 16, 200, 255))\nim.save(OUT)\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    if (c.make.empty()) {
      testsrc(src, 96, 64, "-pix_fmt " + c.pix_fmt);
    } else if (c.make == "noise") {
      // Random 16-bit samples: nothing to reduce.
      const fs::path raw = dir / (c.name + ".raw");
      python("import os\nopen('" + raw.string() + "', 'wb').write(os.urandom(40 * 24 * 8))\n");
      must(ffmpeg() + " -v error -f rawvideo -pix_fmt " + c.pix_fmt + " -s 40x24 -i " + quote(raw.string()) +
           " -frames:v 1 -y " + quote(src.string()));
    } else {
      python("OUT = '" + src.string() + "'\n" + c.make);
    }
    const fs::path out = dir / (c.name + "_out.png");
    ASSERT_FALSE(compress(src, out, params_for(100))) << c.name;
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name;
    const auto a = libpng_rgba16(src), b = libpng_rgba16(out);
    ASSERT_FALSE(a.empty()) << c.name;
    EXPECT_TRUE(a == b) << c.name << ": decoded pixels differ";
  }
  // The colour type shrinks where nothing is lost.
  EXPECT_EQ(png_colour_type(read_file(dir / "grey_out.png")), 0);
  EXPECT_EQ(png_colour_type(read_file(dir / "onebit_out.png")), 0);
  EXPECT_EQ(png_bit_depth(read_file(dir / "onebit_out.png")), 1);
  EXPECT_EQ(png_colour_type(read_file(dir / "palette_trns_out.png")), 3);
  EXPECT_EQ(png_bit_depth(read_file(dir / "palette_trns_out.png")), 2);
  EXPECT_EQ(png_colour_type(read_file(dir / "key_colour_out.png")), 2) << "one transparent colour is a tRNS key";
  EXPECT_EQ(png_bit_depth(read_file(dir / "grey16_out.png")), 16);
  EXPECT_EQ(png_bit_depth(read_file(dir / "rgb48_out.png")), 16);
  EXPECT_EQ(png_bit_depth(read_file(dir / "rgb48_reducible_out.png")), 8);
}

// Big pictures are deflated in bands of about 512 KiB on several cores and
// joined into one stream; every level and Zopfli must join them exactly.
TEST_F(Formats, PngInBandsKeepsEveryPixel) {
  struct Case {
    std::string name, pix_fmt;
    int w, h;
    std::uint8_t level;
    bool zopfli;
  } cases[] = {
      {"rgb_bands", "rgb24", 1000, 500, 3, false},   // three bands
      {"rgba64_bands", "rgba64be", 400, 300, 2, false},
      {"grey_bands", "gray", 1200, 900, 1, false},
      {"zopfli_bands", "rgb24", 640, 300, 3, true},  // two bands
  };
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    testsrc(src, c.w, c.h, "-pix_fmt " + c.pix_fmt);
    CompressionParameters p = params_for(100);
    p.png_optimization_level = c.level;
    p.png_force_zopfli = c.zopfli;
    const fs::path out = dir / (c.name + "_out.png");
    ASSERT_FALSE(compress(src, out, p)) << c.name;
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name;
    const auto a = libpng_rgba16(src), b = libpng_rgba16(out);
    ASSERT_FALSE(a.empty()) << c.name;
    EXPECT_TRUE(a == b) << c.name << ": decoded pixels differ";
  }
}

// Bands are cut by the rows' size, so the odd shapes are the ones with a
// single pixel, a single row, a single column, or a last band shorter than
// the others; each is written whole, lossless and below full quality.
TEST_F(Formats, PngBandsAtOddSizes) {
  auto noise = [&](const fs::path& src, const std::string& pix_fmt, int w, int h, int bytes_per_pixel) {
    const fs::path raw = dir / (src.stem().string() + ".raw");
    python("import os\nopen('" + raw.string() + "', 'wb').write(os.urandom(" + std::to_string(w * h * bytes_per_pixel) +
           "))\n");
    must(ffmpeg() + " -v error -f rawvideo -pix_fmt " + pix_fmt + " -s " + std::to_string(w) + "x" + std::to_string(h) +
         " -i " + quote(raw.string()) + " -frames:v 1 -y " + quote(src.string()));
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"one_pixel", [&](const fs::path& p) { noise(p, "rgb24", 1, 1, 3); }},
      {"one_pixel_alpha", [&](const fs::path& p) { noise(p, "rgba", 1, 1, 4); }},
      {"one_column", [&](const fs::path& p) { noise(p, "rgb24", 1, 70001, 3); }},  // a band of 49152 rows and a short one
      {"one_row", [&](const fs::path& p) { noise(p, "rgb24", 60001, 1, 3); }},     // one row longer than a band
      {"uneven_bands", [&](const fs::path& p) { testsrc(p, 1000, 533, "-pix_fmt rgb24"); }},
      {"palette", [&](const fs::path& p) { testsrc(p, 901, 700, "-pix_fmt pal8"); }},
      {"sixteen_bit", [&](const fs::path& p) { noise(p, "rgba64be", 301, 299, 8); }},
      {"one_bit", [&](const fs::path& p) {
         python("from PIL import Image\nim = Image.new('1', (2001, 907))\n"
                "im.putdata([((x // 7) ^ (y // 5)) & 1 for y in range(907) for x in range(2001)])\nim.save('" +
                p.string() + "')\n");
       }},
  };
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    c.make(src);
    const auto source = libpng_rgba16(src);
    ASSERT_FALSE(source.empty()) << c.name;
    for (std::uint32_t q : {100u, 75u}) {
      const fs::path out = dir / (c.name + "_q" + std::to_string(q) + ".png");
      ASSERT_FALSE(compress(src, out, params_for(q))) << c.name << " q" << q;
      EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name << " q" << q;
      const auto written = libpng_rgba16(out);
      if (q == 100) EXPECT_TRUE(written == source) << c.name << ": decoded pixels differ";
      else EXPECT_EQ(written.size(), source.size()) << c.name;
    }
  }
}

// The palette writer takes the quantiser's palette as it comes: entries
// repeated, unused or transparent anywhere, every size from one bit to
// eight. Whatever it merges, sorts or drops, each pixel must decode to its
// entry, across several bands.
TEST_F(Formats, PngPalettePicturesDecodeToTheirEntries) {
  using Entry = std::array<std::uint8_t, 4>;
  struct Case {
    std::string name;
    std::vector<Entry> palette;
    std::uint32_t w, h;
    std::uint8_t level;
  } cases[] = {
      {"two", {{0, 0, 0, 255}, {250, 250, 250, 255}}, 2401, 1203, 3},
      {"repeated_and_unused", {{9, 8, 7, 255}, {1, 2, 3, 255}, {9, 8, 7, 255}, {200, 0, 0, 255}, {5, 5, 5, 0}}, 1555, 1111, 3},
      {"transparent_in_the_middle", {{10, 20, 30, 255}, {0, 0, 0, 0}, {40, 50, 60, 128}, {70, 80, 90, 255}, {1, 1, 1, 255},
                                     {2, 2, 2, 7}, {3, 3, 3, 255}}, 1280, 481, 3},
      {"grey_levels", {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}, 1999, 777, 2},
      {"full", {}, 1024, 700, 3},  // 256 entries, a third of them not opaque
      {"one_pixel", {{1, 2, 3, 4}}, 1, 1, 3},
      {"one_column", {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, 1, 5000, 1},
  };
  for (Case& c : cases) {
    std::vector<Entry> pal = c.palette;
    if (c.name == "two") {
      // A full palette of 256, but only two of its entries are used.
      pal.resize(256, Entry{100, 100, 100, 255});
    }
    if (c.name == "full")
      for (int i = 0; i < 256; ++i)
        pal.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), std::uint8_t(i % 3 ? 255 : i)});
    // Indices in a pattern, using every entry but the unused one.
    std::vector<std::uint8_t> idx(std::size_t(c.w) * c.h);
    const std::size_t used = c.name == "two" ? 2 : pal.size();
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::size_t i = (x / 3 + y * 7 + (x * y) % 5) % used;
        if (c.name == "repeated_and_unused" && i == 3) i = 2;  // entry 3 is never used
        idx[std::size_t(y) * c.w + x] = static_cast<std::uint8_t>(i);
      }
    auto file = png::optimize_indexed({c.w, c.h, pal.data(), pal.size(), idx.data()}, {}, {c.level, false});
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    const fs::path out = dir / (c.name + ".png");
    { std::ofstream(out, std::ios::binary) << *file; }
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name;
    const auto px = libpng_rgba16(out);
    ASSERT_EQ(px.size(), idx.size() * 4) << c.name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < idx.size(); ++i)
      for (int k = 0; k < 4; ++k) wrong += px[i * 4 + k] != pal[idx[i]][k] * 257;
    EXPECT_EQ(wrong, 0u) << c.name;
  }
  // An index past the palette is refused, not read.
  const std::vector<Entry> two = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  const std::vector<std::uint8_t> bad = {0, 1, 2, 1};
  auto refused = png::optimize_indexed({2, 2, two.data(), two.size(), bad.data()}, {}, {3, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a palette index lies outside the palette");
}

TEST_F(Formats, PngLosslessIsNoLargerThanOptipng) {
  const fs::path src = photo_png();
  const fs::path out = dir / "ours.png";
  ASSERT_FALSE(compress(src, out, params_for(100)));
  must("optipng -quiet -o2 -out " + quote((dir / "optipng.png").string()) + " " + quote(src.string()));
  EXPECT_LE(fs::file_size(out), fs::file_size(dir / "optipng.png"));
}

TEST_F(Formats, PngBelowFullQualityIsQuantisedToAPalette) {
  const fs::path src = photo_png();
  std::uintmax_t lossless = 0;
  {
    ASSERT_FALSE(compress(src, dir / "l.png", params_for(100)));
    lossless = fs::file_size(dir / "l.png");
  }
  for (std::uint32_t q : {10u, 75u, 99u}) {
    const fs::path out = dir / ("q" + std::to_string(q) + ".png");
    ASSERT_FALSE(compress(src, out, params_for(q))) << q;
    const std::string bytes = read_file(out);
    EXPECT_EQ(png_colour_type(bytes), 3) << q;
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << q;
    EXPECT_LT(bytes.size(), lossless) << q;
  }
  // Zopfli and the lower levels give valid files too.
  for (int level : {0, 1, 6}) {
    CompressionParameters p = params_for(100);
    p.png_optimization_level = static_cast<std::uint8_t>(level);
    p.png_force_zopfli = level == 6;
    const fs::path out = dir / ("level" + std::to_string(level) + ".png");
    ASSERT_FALSE(compress(src, out, p));
    EXPECT_EQ(libpng_rgba16(src), libpng_rgba16(out)) << level;
  }
}

TEST_F(Formats, PngKeepsOnlyChunksThatChangeTheLook) {
  const fs::path src = dir / "chunks.png";
  python("from PIL import Image, ImageCms, PngImagePlugin\n"
         "info = PngImagePlugin.PngInfo(); info.add_text('Comment', 'secret words')\n"
         "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
         "Image.radial_gradient('L').convert('RGB').resize((64, 64)).save('" + src.string() +
         "', pnginfo=info, icc_profile=icc, dpi=(300, 300))\n");
  const fs::path out = dir / "chunks_out.png";
  ASSERT_FALSE(compress(src, out, params_for(100)));
  const auto chunks = png_chunks(read_file(out));
  auto has = [&](const std::string& t) { return std::find(chunks.begin(), chunks.end(), t) != chunks.end(); };
  EXPECT_TRUE(has("iCCP"));
  EXPECT_FALSE(has("tEXt"));
  EXPECT_FALSE(has("pHYs"));
  EXPECT_EQ(chunks.back(), "IEND");
  EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0);
}

TEST_F(Formats, ConversionsBetweenJpegAndPngDecode) {
  const fs::path jpg = photo_jpg(), png = photo_png();
  for (std::uint32_t q : {10u, 75u, 100u}) {
    const fs::path a = dir / ("j2p" + std::to_string(q) + ".png");
    ASSERT_FALSE(convert(jpg, a, params_for(q), OutputImageFormat::Png)) << q;
    EXPECT_EQ(sh("pngcheck -q " + quote(a.string())), 0);
    const fs::path b = dir / ("p2j" + std::to_string(q) + ".jpg");
    ASSERT_FALSE(convert(png, b, params_for(q), OutputImageFormat::Jpeg)) << q;
    EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(b.string())), 0);
  }
  // A lossless conversion keeps the JPEG's decoded pixels.
  const fs::path exact = dir / "j2p100.png";
  auto pic = jpeg::decode(read_file(jpg));
  auto back = png::decode(read_file(exact));
  ASSERT_TRUE(pic.ok() && back.ok());
  EXPECT_TRUE(pic->frames[0].rgba == back->frames[0].rgba);
}

TEST_F(Formats, JpegAndPngConvertIntoTheOtherFormats) {
  const struct {
    OutputImageFormat f;
    std::string ext, check;
  } targets[] = {
      {OutputImageFormat::Gif, "gif", "gifsicle --info "},
      {OutputImageFormat::WebP, "webp", "dwebp -quiet -o /dev/null "},
      {OutputImageFormat::Tiff, "tiff", "tiffinfo -D "},
  };
  for (const fs::path& src : {photo_jpg(), photo_png()})
    for (const auto& t : targets) {
      const fs::path out = dir / (src.stem().string() + src.extension().string().substr(1) + "." + t.ext);
      auto e = convert(src, out, params_for(75), t.f);
      ASSERT_FALSE(e) << src << " -> " << t.ext << ": " << e->text();
      EXPECT_EQ(sh(t.check + quote(out.string())), 0) << out;
    }
}

TEST_F(Formats, ValidationOrderOfTheCompressOperation) {
  const fs::path jpg = photo_jpg(), png = photo_png();
  const struct {
    std::uint32_t q;
    std::uint32_t code;
    std::string message;
  } cases[] = {
      {0, 10003, "Invalid GIF quality value"},
      {101, 10001, "Invalid JPEG quality value"},
      {255, 10001, "Invalid JPEG quality value"},
  };
  for (const auto& c : cases)
    for (const fs::path& src : {jpg, png, dir / "missing.png"}) {
      auto e = compress(src, dir / "x.out", params_for(c.q));
      ASSERT_TRUE(e) << c.q;
      EXPECT_EQ(e->code, c.code);
      EXPECT_EQ(e->message, c.message);
    }
  CompressionParameters p = params_for(75);
  p.png_quality = 101;
  EXPECT_EQ(compress(jpg, dir / "x.out", p)->code, 10002u);
  p = params_for(75);
  p.png_optimization_level = 7;
  p.gif_quality = 0;
  EXPECT_EQ(compress(jpg, dir / "x.out", p)->text(), "Invalid PNG optimization level [10006]");
  p = params_for(75);
  p.webp_quality = 101;
  EXPECT_EQ(compress(jpg, dir / "x.out", p)->text(), "Invalid WebP quality value [10004]");
  // Conversion does not validate.
  EXPECT_FALSE(convert(png, dir / "q0.jpg", params_for(0), OutputImageFormat::Jpeg));
  EXPECT_FALSE(convert(jpg, dir / "q255.png", params_for(255), OutputImageFormat::Png));
}

TEST_F(Formats, OperationFailuresCarryTheirCodes) {
  const fs::path png = photo_png();
  write_file(dir / "text.bin", "just some text, not a picture");
  EXPECT_EQ(compress(dir / "text.bin", dir / "o", params_for(75))->text(), "Unknown file type or file not found [10000]");
  EXPECT_EQ(compress(dir / "nope.jpg", dir / "o", params_for(75))->text(), "Unknown file type or file not found [10000]");
  EXPECT_EQ(convert(png, dir / "o", params_for(75), OutputImageFormat::Png)->text(), "Cannot convert to the same format [10406]");
  EXPECT_EQ(convert(dir / "nope.jpg", dir / "o", params_for(75), OutputImageFormat::Png)->text(),
            "No such file or directory (os error 2) [10410]");
  EXPECT_EQ(convert(dir / "text.bin", dir / "o", params_for(75), OutputImageFormat::Png)->text(),
            "Format not supported for compression in memory [10200] [10411]");
  EXPECT_EQ(convert(png, dir / "no" / "such" / "o.jpg", params_for(75), OutputImageFormat::Jpeg)->text(),
            "No such file or directory (os error 2) [10412]");
  // The content decides, not the name: PNG data named .jpg stays PNG.
  fs::copy_file(png, dir / "fake.jpg");
  ASSERT_FALSE(compress(dir / "fake.jpg", dir / "fake_out.jpeg", params_for(75)));
  EXPECT_EQ(detect_format(read_file(dir / "fake_out.jpeg")), OutputImageFormat::Png);
  ASSERT_FALSE(convert(dir / "fake.jpg", dir / "fake_conv.jpeg", params_for(75), OutputImageFormat::Jpeg));
  EXPECT_EQ(detect_format(read_file(dir / "fake_conv.jpeg")), OutputImageFormat::Jpeg);
  EXPECT_EQ(convert(dir / "fake.jpg", dir / "o", params_for(75), OutputImageFormat::Png)->code, 10406u);
}

// Damaged files: every cut and every flipped byte answers the format's own
// family of codes, never a crash or a grey half-picture.
TEST_F(Formats, TruncatedAndCorruptFilesAnswerTheirFamily) {
  // Our own output is progressive, whose scans libjpeg reads differently.
  const fs::path progressive = dir / "progressive.jpg";
  ASSERT_FALSE(compress(photo_jpg(), progressive, params_for(75)));
  const struct {
    fs::path src;
    std::uint32_t lo, hi;
  } formats[] = {{photo_jpg(), 20100, 20110}, {progressive, 20100, 20110}, {photo_png(), 20200, 20212}};
  for (const auto& f : formats) {
    const std::string good = read_file(f.src);
    std::vector<std::string> bad;
    for (double cut : {0.05, 0.3, 0.6, 0.9}) bad.push_back(good.substr(0, std::size_t(good.size() * cut)));
    bad.push_back(good.substr(0, 12));
    std::string flipped = good;
    for (std::size_t i = 20; i < flipped.size(); i += flipped.size() / 7) flipped[i] = static_cast<char>(~flipped[i]);
    bad.push_back(flipped);
    std::string header = good;
    for (std::size_t i = 12; i < 200 && i < header.size(); ++i) header[i] = 'x';
    bad.push_back(header);
    const std::string ext = f.src.extension().string();
    for (std::size_t i = 0; i < bad.size(); ++i) {
      const fs::path p = dir / ("bad" + std::to_string(i) + f.src.stem().string() + ext);
      write_file(p, bad[i]);
      auto e = compress(p, dir / "bad_out", params_for(75));
      // A flipped byte inside JPEG entropy data may still decode; that is
      // the format's nature, not a failure to notice damage.
      if (!e && ext == ".jpg" && i == bad.size() - 2) continue;
      ASSERT_TRUE(e) << ext << " case " << i;
      EXPECT_GE(e->code, f.lo) << ext << " case " << i << ": " << e->text();
      EXPECT_LE(e->code, f.hi) << ext << " case " << i << ": " << e->text();
      const OutputImageFormat other = ext == ".jpg" ? OutputImageFormat::Png : OutputImageFormat::Jpeg;
      auto c = convert(p, dir / "bad_out", params_for(75), other);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->code, 10411u);
      EXPECT_TRUE(contains(c->message, "[" + std::to_string(f.lo / 100))) << c->text();
    }
  }
}

}  // namespace

namespace {

TEST_F(Formats, CmykJpegKeepsItsLook) {
  const fs::path src = dir / "cmyk.jpg";
  python("from PIL import Image\n"
         "im = Image.open('" + photo_png().string() + "').convert('RGB').convert('CMYK')\n"
         "im.save('" + src.string() + "', quality=95)\n");
  const fs::path out = dir / "cmyk_out.jpg", png = dir / "cmyk.png";
  ASSERT_FALSE(compress(src, out, params_for(90)));
  ASSERT_FALSE(convert(src, png, params_for(100), OutputImageFormat::Png));
  EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0);
  // Pillow's view of each, as RGB.
  const fs::path a = dir / "cmyk_src_rgb.png", b = dir / "cmyk_out_rgb.png";
  python("from PIL import Image\n"
         "Image.open('" + src.string() + "').convert('RGB').save('" + a.string() + "')\n"
         "Image.open('" + out.string() + "').convert('RGB').save('" + b.string() + "')\n");
  for (const fs::path& other : {b, png}) {
    const auto x = libpng_rgba16(a), y = libpng_rgba16(other);
    ASSERT_EQ(x.size(), y.size());
    double diff = 0;
    for (std::size_t i = 0; i < x.size(); ++i) diff += std::abs(int(x[i] >> 8) - int(y[i] >> 8));
    EXPECT_LT(diff / x.size(), 4.0) << other;
  }
}

}  // namespace
