// compress_image and get_image_dimension judged by what a viewer displays:
// a TIFF's Orientation tag, 16-bit samples on a lossless path, and an ICC
// profile that the target cannot carry. ImageMagick, an oracle outside our
// own decoders, turns, decodes and colour-manages the references.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "fixtures.hpp"
#include "lib/app/in_process_app.hpp"
#include "lib/commands/image_command.hpp"
#include "support/tmpfs.hpp"

namespace fs = std::filesystem;
using namespace vorlin;
using namespace vorlin::commands;
using namespace vorlin::test;
using namespace vorlin::test::img;

namespace {

const char* kProfiles = "/usr/share/color/icc/colord/";

// What ImageMagick decodes: every pixel as 8-bit RGB (or 16-bit RGBA in
// host order), the file's own orientation applied only when asked.
std::string im_rgb8(const fs::path& p, bool auto_orient = false) {
  return capture("convert " + quote(p.string()) + (auto_orient ? " -auto-orient" : "") + " -depth 8 rgb:-");
}
std::string im_rgba16(const fs::path& p, bool auto_orient = false) {
  return capture("convert " + quote(p.string()) + (auto_orient ? " -auto-orient" : "") +
                 " -depth 16 -endian LSB rgba:-");
}

// Width, height and orientation as ImageMagick reads the header, e.g.
// "400 600 RightTop"; "Undefined" when the file has no orientation.
std::string im_header(const fs::path& p) {
  return capture("identify -format '%w %h %[orientation]' " + quote(p.string()));
}

double mean_difference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(std::uint8_t(a[i])) - int(std::uint8_t(b[i])));
  return sum / double(a.size());
}

// Mean colour of an 8-bit RGB picture w pixels wide, within the rows and
// columns [x0, x1) x [y0, y1).
std::array<double, 3> mean_colour(const std::string& rgb, int w, int x0, int y0, int x1, int y1) {
  std::array<double, 3> m{0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) m[c] += std::uint8_t(rgb[(std::size_t(y) * w + x) * 3 + c]);
  for (double& v : m) v /= double(x1 - x0) * (y1 - y0);
  return m;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class Displayed : public ::testing::Test {
 protected:
  TempDir home;
  ScopedDataHome data_home{home.path()};
  TempDir src;
  app::AppHandlePtr app = std::make_shared<app::InProcessApp>();

  Result<ImageCompressionResult> run(const fs::path& image, const std::string& ext, std::uint8_t q) {
    return compress_image(app, CompressImageRequest{image.string(), ext, q, std::nullopt});
  }

  // A 600 x 400 picture whose halves and quarters all differ, stored
  // uncompressed (so every re-encoding is smaller), as `name` with the
  // Orientation tag `o` set by libtiff's own tool; `tiled` stores it in
  // tiles, which our decoder reads through libtiff's RGBA reader.
  fs::path oriented_tiff(int o, bool tiled) {
    const fs::path base = src / "base.tif";
    if (!fs::exists(base))
      python(
          "from PIL import Image, ImageDraw\nim = Image.new('RGB', (600, 400))\npx = im.load()\n"
          "for y in range(400):\n  for x in range(600):\n    px[x, y] = (x * 255 // 599, y * 255 // 399, 90)\n"
          "d = ImageDraw.Draw(im)\nd.rectangle([20, 20, 219, 139], fill=(230, 30, 30))\n"
          "d.rectangle([0, 330, 599, 399], fill=(30, 30, 230))\nd.ellipse([430, 60, 560, 190], fill=(250, 250, 250))\n"
          "im.save('" +
          base.string() + "', compression='raw')\n");
    const fs::path p = src / ((tiled ? "tiled" : "strips") + std::to_string(o) + ".tif");
    if (tiled)
      must("tiffcp -c none -t -w 64 -l 64 " + quote(base.string()) + " " + quote(p.string()));
    else
      fs::copy_file(base, p, fs::copy_options::overwrite_existing);
    must("tiffset -s 274 " + std::to_string(o) + " " + quote(p.string()));
    return p;
  }
};

// Every orientation, stored in strips and in tiles, into every target and
// into TIFF again: the displayed size everywhere, no orientation left in
// the output, and the displayed pixels (exactly where the path is lossless).
TEST_F(Displayed, EveryTiffOrientationIsAppliedForEveryTarget) {
  struct Target {
    const char* ext;
    std::uint8_t q;
    double max_mean_difference;  // 0: pixel-exact
  };
  const Target targets[] = {{"png", 100, 0}, {"tiff", 75, 0}, {"jpeg", 90, 3}, {"webp", 90, 3}, {"gif", 90, 4}};
  for (bool tiled : {false, true})
    for (int o = 1; o <= 8; ++o) {
      const fs::path tif = oriented_tiff(o, tiled);
      const bool quarter = o >= 5;
      const ImageDimensions shown = quarter ? ImageDimensions{400, 600} : ImageDimensions{600, 400};
      const std::string shown_text = std::to_string(shown.width) + " " + std::to_string(shown.height);
      ASSERT_EQ(im_header(tif).substr(0, 7), "600 400") << "stored size " << o;
      auto dims = get_image_dimension(tif.string());
      ASSERT_TRUE(dims) << dims.error();
      EXPECT_EQ(*dims, shown) << "orientation " << o << (tiled ? " tiled" : "");
      const std::string want = im_rgb8(tif, true);
      ASSERT_EQ(want.size(), 600u * 400 * 3);
      for (const Target& t : targets) {
        SCOPED_TRACE(std::string("orientation ") + std::to_string(o) + (tiled ? " tiled" : "") + " to " + t.ext);
        auto r = run(tif, t.ext, t.q);
        ASSERT_TRUE(r) << r.error();
        EXPECT_LT(r->compressedSize, r->originalSize) << "our own result, not a copy of the source";
        auto out_dims = get_image_dimension(r->filePath);
        ASSERT_TRUE(out_dims) << out_dims.error();
        EXPECT_EQ(*out_dims, shown);
        const std::string header = im_header(r->filePath);
        EXPECT_TRUE(header == shown_text + " Undefined" || header == shown_text + " TopLeft") << header;
        const std::string got = im_rgb8(r->filePath);
        if (t.max_mean_difference == 0) {
          EXPECT_TRUE(got == want) << "pixels differ from the turned source";
        } else {
          EXPECT_LT(mean_difference(got, want), t.max_mean_difference);
        }
      }
    }
}

// A TIFF of 16 bits a sample whose values no 8-bit picture holds, upright
// and turned, to the page's lossless PNG: 16 bits and every sample kept.
TEST_F(Displayed, SixteenBitTiffStaysSixteenBitInLosslessPng) {
  const fs::path raw = src / "deep.rgb";
  python(
      "import struct\nw, h = 600, 400\n"
      "def px(x, y, c): return (x * 109 + y * 37 + c * 20011 + (x * y) % 251) & 0xFFFF\n"
      "open('" +
      raw.string() +
      "', 'wb').write(b''.join(struct.pack('<HHH', px(x, y, 0), px(x, y, 1), px(x, y, 2)) "
      "for y in range(h) for x in range(w)))\n");
  for (int o : {1, 6}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path tif = src / ("deep" + std::to_string(o) + ".tif");
    must("convert -size 600x400 -depth 16 -endian LSB rgb:" + quote(raw.string()) + " -compress none " +
         quote(tif.string()));
    must("tiffset -s 274 " + std::to_string(o) + " " + quote(tif.string()));
    ASSERT_NE(capture("tiffinfo " + quote(tif.string())).find("Bits/Sample: 16"), std::string::npos);
    auto r = run(tif, "png", 100);
    ASSERT_TRUE(r) << r.error();
    const std::string png = read_file(r->filePath);
    EXPECT_EQ(png_bit_depth(png), 16);
    const std::vector<std::uint16_t> got = libpng_rgba16(r->filePath);
    const std::string want = im_rgba16(tif, true);
    ASSERT_EQ(got.size() * 2, want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << "every 16-bit sample kept";
    const ImageDimensions shown = o == 6 ? ImageDimensions{400, 600} : ImageDimensions{600, 400};
    EXPECT_EQ(*get_image_dimension(r->filePath), shown);
  }
}

// An Adobe RGB photograph into GIF, which has no room for its profile:
// the colours a viewer shows through the profile, not its raw numbers.
// Into PNG and WebP, which keep the profile, the numbers stay as they are.
TEST_F(Displayed, AWideGamutProfileThatCannotTravelBecomesSrgb) {
  const fs::path jpg = src / "adobe.jpg";
  python(std::string("from PIL import Image, ImageDraw\nim = Image.new('RGB', (600, 400))\npx = im.load()\n"
                     "for y in range(400):\n  for x in range(600):\n"
                     "    px[x, y] = (x * 255 // 599, 255 - y * 255 // 399, (x + y) * 255 // 999)\n"
                     "d = ImageDraw.Draw(im)\nd.rectangle([0, 0, 299, 199], fill=(20, 200, 40))\n"
                     "d.rectangle([300, 200, 599, 399], fill=(210, 40, 160))\n"
                     "icc = open('") +
         kProfiles +
         "AdobeRGB1998.icc', 'rb').read()\n"
         "im.save('" +
         jpg.string() + "', quality=95, icc_profile=icc)\n");
  const std::string raw = im_rgb8(jpg);
  const std::string srgb = capture("convert " + quote(jpg.string()) + " -profile " +
                                   quote(std::string(kProfiles) + "sRGB.icc") + " -depth 8 rgb:-");
  ASSERT_EQ(raw.size(), 600u * 400 * 3);
  ASSERT_EQ(srgb.size(), raw.size());
  // The whole picture and each quarter.
  const std::array<std::array<int, 4>, 5> regions = {
      {{0, 0, 600, 400}, {0, 0, 300, 200}, {300, 0, 600, 200}, {0, 200, 300, 400}, {300, 200, 600, 400}}};
  double widest = 0;
  for (const auto& g : regions)
    widest = std::max(widest, distance(mean_colour(raw, 600, g[0], g[1], g[2], g[3]),
                                       mean_colour(srgb, 600, g[0], g[1], g[2], g[3])));
  ASSERT_GT(widest, 30) << "the profile must make a visible difference for this test to mean anything";

  // The palette's own error grows as the quality falls; the profile's
  // error, as large as `widest`, would dwarf it.
  for (const auto& [q, within] : {std::pair<std::uint8_t, double>{75, 5.0}, {100, 2.0}}) {
    SCOPED_TRACE("GIF at " + std::to_string(q));
    auto gif = run(jpg, "gif", q);
    ASSERT_TRUE(gif) << gif.error();
    const std::string shown = im_rgb8(gif->filePath);
    ASSERT_EQ(shown.size(), raw.size());
    for (const auto& g : regions) {
      SCOPED_TRACE("region " + std::to_string(g[0]) + "," + std::to_string(g[1]));
      EXPECT_LT(
          distance(mean_colour(shown, 600, g[0], g[1], g[2], g[3]), mean_colour(srgb, 600, g[0], g[1], g[2], g[3])),
          within);
    }
  }

  auto png = run(jpg, "png", 100);
  ASSERT_TRUE(png) << png.error();
  const auto chunks = png_chunks(read_file(png->filePath));
  EXPECT_NE(std::find(chunks.begin(), chunks.end(), "iCCP"), chunks.end());
  const std::string kept = im_rgb8(png->filePath);
  ASSERT_EQ(kept.size(), raw.size());
  for (const auto& g : regions)
    EXPECT_LT(distance(mean_colour(kept, 600, g[0], g[1], g[2], g[3]), mean_colour(raw, 600, g[0], g[1], g[2], g[3])),
              1.0);
  auto webp = run(jpg, "webp", 75);
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_NE(capture("webpmux -info " + quote(webp->filePath)).find("ICC profile"), std::string::npos);
}

}  // namespace
