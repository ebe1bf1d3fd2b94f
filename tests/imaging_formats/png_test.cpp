// PNG through both library operations, judged by the format's own
// reference tools and by ffmpeg as a pixel oracle.

#include <array>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../imaging_core/formats_fixture.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/image.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/png_optimize.hpp"

namespace fs = std::filesystem;
using namespace vorlin::imaging;
using namespace vorlin::test;
using namespace vorlin::test::img;

// Each source kind is compressed at quality 100 and must decode to the same 16-bit RGBA samples as
// the source, so a smaller colour type or bit depth is accepted only when no sample changes.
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
      {"rgba",
       "from PIL import Image\nim = Image.radial_gradient('L').resize((90, 70))\n"
       "rgba = Image.merge('RGBA', (im, im.rotate(90), im.rotate(45), im.point(lambda v: 255 - v)))\n"
       "rgba.save(OUT)\n",
       ""},
      {"grey", "from PIL import Image\nImage.linear_gradient('L').resize((70, 50)).save(OUT)\n", ""},
      {"palette_trns",
       "from PIL import Image\nim = Image.new('P', (40, 40))\n"
       "im.putpalette([0,0,0, 255,0,0, 0,255,0, 0,0,255] + [0]*756)\n"
       "for x in range(40):\n  for y in range(40): im.putpixel((x, y), (x // 10 + y) % 4)\n"
       "im.info['transparency'] = bytes([0, 255, 128, 255])\nim.save(OUT, transparency=bytes([0, 255, 128, 255]))\n",
       ""},
      {"onebit",
       "from PIL import Image\nim = Image.new('1', (33, 17))\n"
       "for x in range(33):\n  for y in range(17): im.putpixel((x, y), (x ^ y) & 1)\nim.save(OUT)\n",
       ""},
      {"key_colour",
       "from PIL import Image\nim = Image.new('RGBA', (30, 30), (10, 20, 30, 0))\n"
       "for x in range(30):\n  for y in range(15): im.putpixel((x, y), (x * 8, y * 16, 200, 255))\nim.save(OUT)\n",
       ""},
  };
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    // With an empty script, ffmpeg's test pattern is written at 96 by 64 in the case's pixel
    // format.
    if (c.make.empty()) {
      testsrc(src, 96, 64, "-pix_fmt " + c.pix_fmt);
    } else if (c.make == "noise") {
      // Random 16-bit samples: nothing to reduce.
      const fs::path raw = dir / (c.name + ".raw");
      // 40 * 24 * 8 bytes fill one 40 by 24 frame at 8 bytes per pixel, the widest layout here;
      // for the narrower layouts the extra bytes fall into later frames, which -frames:v 1 drops.
      python("import os\nopen('" + raw.string() + "', 'wb').write(os.urandom(40 * 24 * 8))\n");
      must(ffmpeg() + " -v error -f rawvideo -pix_fmt " + c.pix_fmt + " -s 40x24 -i " + quote(raw.string()) +
           " -frames:v 1 -y " + quote(src.string()));
    } else {
      // The script saves to OUT, so the path is bound first as a Python string literal.
      python("OUT = '" + src.string() + "'\n" + c.make);
    }
    const fs::path out = dir / (c.name + "_out.png");
    ASSERT_TRUE(compress(src, out, params_for(100))) << c.name;
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name;
    // Both files decode to four 16-bit samples per pixel, so a source and an output of different
    // colour types and depths compare sample by sample.
    const auto a = libpng_rgba16(src), b = libpng_rgba16(out);
    // If both decodes came back empty, the comparison below would pass.
    ASSERT_FALSE(a.empty()) << c.name;
    EXPECT_TRUE(a == b) << c.name << ": decoded pixels differ";
  }
  // The colour type shrinks where nothing is lost.
  EXPECT_EQ(png_colour_type(read_file(dir / "grey_out.png")), 0);
  EXPECT_EQ(png_colour_type(read_file(dir / "onebit_out.png")), 0);
  EXPECT_EQ(png_bit_depth(read_file(dir / "onebit_out.png")), 1);
  // Four palette entries need only 2 bits per index, and the palette with its tRNS stays indexed.
  EXPECT_EQ(png_colour_type(read_file(dir / "palette_trns_out.png")), 3);
  EXPECT_EQ(png_bit_depth(read_file(dir / "palette_trns_out.png")), 2);
  EXPECT_EQ(png_colour_type(read_file(dir / "key_colour_out.png")), 2) << "one transparent colour is a tRNS key";
  // Random 16-bit samples must keep 16 bits. The ffmpeg pattern is expected to fall to 8, which
  // loses nothing only when each sample's high and low bytes are equal.
  EXPECT_EQ(png_bit_depth(read_file(dir / "grey16_out.png")), 16);
  EXPECT_EQ(png_bit_depth(read_file(dir / "rgb48_out.png")), 16);
  EXPECT_EQ(png_bit_depth(read_file(dir / "rgb48_reducible_out.png")), 8);
}

// Big pictures are deflated in bands of about 512 KiB on several cores and
// joined into one stream; every level and Zopfli must join them exactly.
TEST_F(Formats, PngInBandsKeepsEveryPixel) {
  // level goes to png_optimization_level and zopfli to png_force_zopfli, on top of quality 100.
  struct Case {
    std::string name, pix_fmt;
    int w, h;
    std::uint8_t level;
    bool zopfli;
  } cases[] = {
      {"rgb_bands", "rgb24", 1000, 500, 3, false},  // three bands
      {"rgba64_bands", "rgba64be", 400, 300, 2, false},
      {"grey_bands", "gray", 1200, 900, 1, false},
      {"zopfli_bands", "rgb24", 640, 300, 3, true},  // two bands
  };
  // At 400 by 300 with 8 bytes per pixel, a row is 3200 bytes and the picture about 960 KB, so
  // this case also spans more than one band.
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    testsrc(src, c.w, c.h, "-pix_fmt " + c.pix_fmt);
    CompressionParameters p = params_for(100);
    p.png_optimization_level = c.level;
    p.png_force_zopfli = c.zopfli;
    const fs::path out = dir / (c.name + "_out.png");
    // Pixels must match exactly whatever level, or Zopfli, joins the bands.
    ASSERT_TRUE(compress(src, out, p)) << c.name;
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
  // Writes w * h * bytes_per_pixel random bytes next to src, named after its stem, and has ffmpeg
  // turn them into a one-frame PNG; bytes_per_pixel is the pixel format's size, 3 for rgb24 and 8
  // for rgba64be.
  auto noise = [&](const fs::path& src, const std::string& pix_fmt, int w, int h, int bytes_per_pixel) {
    const fs::path raw = dir / (src.stem().string() + ".raw");
    python("import os\nopen('" + raw.string() + "', 'wb').write(os.urandom(" + std::to_string(w * h * bytes_per_pixel) +
           "))\n");
    must(ffmpeg() + " -v error -f rawvideo -pix_fmt " + pix_fmt + " -s " + std::to_string(w) + "x" + std::to_string(h) +
         " -i " + quote(raw.string()) + " -frames:v 1 -y " + quote(src.string()));
  };
  struct Case {
    std::string name;
    // Writes the source picture to the path it is given.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"one_pixel", [&](const fs::path& p) { noise(p, "rgb24", 1, 1, 3); }},
      {"one_pixel_alpha", [&](const fs::path& p) { noise(p, "rgba", 1, 1, 4); }},
      {"one_column",
       [&](const fs::path& p) { noise(p, "rgb24", 1, 70001, 3); }},             // a band of 49152 rows and a short one
      {"one_row", [&](const fs::path& p) { noise(p, "rgb24", 60001, 1, 3); }},  // one row longer than a band
      {"uneven_bands", [&](const fs::path& p) { testsrc(p, 1000, 533, "-pix_fmt rgb24"); }},
      {"palette", [&](const fs::path& p) { testsrc(p, 901, 700, "-pix_fmt pal8"); }},
      {"sixteen_bit", [&](const fs::path& p) { noise(p, "rgba64be", 301, 299, 8); }},
      {"one_bit",
       [&](const fs::path& p) {
         python(
             "from PIL import Image\nim = Image.new('1', (2001, 907))\n"
             "im.putdata([((x // 7) ^ (y // 5)) & 1 for y in range(907) for x in range(2001)])\nim.save('" +
             p.string() + "')\n");
       }},
  };
  for (const Case& c : cases) {
    const fs::path src = dir / (c.name + ".png");
    c.make(src);
    // Decoded once and compared against both qualities.
    const auto source = libpng_rgba16(src);
    ASSERT_FALSE(source.empty()) << c.name;
    // 100 is lossless; 75 goes through the quantiser, so there only the decoded size, and with it
    // width and height, can be compared.
    for (std::uint32_t q : {100u, 75u}) {
      const fs::path out = dir / (c.name + "_q" + std::to_string(q) + ".png");
      ASSERT_TRUE(compress(src, out, params_for(q))) << c.name << " q" << q;
      EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name << " q" << q;
      const auto written = libpng_rgba16(out);
      if (q == 100)
        EXPECT_TRUE(written == source) << c.name << ": decoded pixels differ";
      else
        EXPECT_EQ(written.size(), source.size()) << c.name;
    }
  }
}

// The palette writer takes the quantiser's palette as it comes: entries
// repeated, unused or transparent anywhere, every size from one bit to
// eight. Whatever it merges, sorts or drops, each pixel must decode to its
// entry, across several bands.
TEST_F(Formats, PngPalettePicturesDecodeToTheirEntries) {
  using Entry = std::array<std::uint8_t, 4>;
  // level is the optimisation level passed to optimize_indexed.
  struct Case {
    std::string name;
    std::vector<Entry> palette;
    std::uint32_t w, h;
    std::uint8_t level;
  } cases[] = {
      {"two", {{0, 0, 0, 255}, {250, 250, 250, 255}}, 2401, 1203, 3},
      {"repeated_and_unused",
       {{9, 8, 7, 255}, {1, 2, 3, 255}, {9, 8, 7, 255}, {200, 0, 0, 255}, {5, 5, 5, 0}},
       1555,
       1111,
       3},
      {"transparent_in_the_middle",
       {{10, 20, 30, 255},
        {0, 0, 0, 0},
        {40, 50, 60, 128},
        {70, 80, 90, 255},
        {1, 1, 1, 255},
        {2, 2, 2, 7},
        {3, 3, 3, 255}},
       1280,
       481,
       3},
      {"grey_levels", {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}, 1999, 777, 2},
      {"full", {}, 1024, 700, 3},  // 256 entries, a third of them not opaque
      {"one_pixel", {{1, 2, 3, 4}}, 1, 1, 3},
      {"one_column", {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, 1, 5000, 1},
  };
  for (Case& c : cases) {
    // This working copy is grown below for "two" and filled for "full", and the case's own palette
    // is left as given.
    std::vector<Entry> pal = c.palette;
    if (c.name == "two") {
      // A full palette of 256, but only two of its entries are used.
      pal.resize(256, Entry{100, 100, 100, 255});
    }
    // Alpha is 255 except at multiples of 3, where it equals the index, so entry 0 is fully
    // transparent and entry 255 opaque; i * 7 wraps in the 8-bit cast.
    if (c.name == "full")
      for (int i = 0; i < 256; ++i)
        pal.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), std::uint8_t(i % 3 ? 255 : i)});
    // Indices in a pattern, using every entry but the unused one.
    std::vector<std::uint8_t> idx(std::size_t(c.w) * c.h);
    // For "two" only entries 0 and 1 appear, so 254 of its 256 entries are unused.
    const std::size_t used = c.name == "two" ? 2 : pal.size();
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        // Mixes column, row and their product so neighbouring pixels and rows differ; for example
        // x 4, y 1 gives 1 + 7 + 4 = 12, which is index 0 with two entries and index 5 with seven.
        std::size_t i = (x / 3 + y * 7 + (x * y) % 5) % used;
        // Index 3 becomes 2, whose colour equals entry 0, so the repeated entry is used and entry
        // 3 never is.
        if (c.name == "repeated_and_unused" && i == 3) i = 2;  // entry 3 is never used
        idx[std::size_t(y) * c.w + x] = static_cast<std::uint8_t>(i);
      }
    // The first braces give width, height, palette pointer, entry count and the index buffer of w
    // * h bytes. The result tests false on failure and then carries an error text.
    auto file = png::optimize_indexed({c.w, c.h, pal.data(), pal.size(), idx.data()}, {}, {c.level, false});
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    const fs::path out = dir / (c.name + ".png");
    { std::ofstream(out, std::ios::binary) << *file; }
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << c.name;
    const auto px = libpng_rgba16(out);
    // Four samples per pixel; a picture of the wrong size fails here, before the per-pixel loop.
    ASSERT_EQ(px.size(), idx.size() * 4) << c.name;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < idx.size(); ++i)
      for (int k = 0; k < 4; ++k) wrong += px[i * 4 + k] != pal[idx[i]][k] * 257;
    EXPECT_EQ(wrong, 0u) << c.name;
  }
  // An index past the palette is refused, not read.
  const std::vector<Entry> two = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  // Index 2 lies past a palette holding only entries 0 and 1.
  const std::vector<std::uint8_t> bad = {0, 1, 2, 1};
  auto refused = png::optimize_indexed({2, 2, two.data(), two.size(), bad.data()}, {}, {3, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a palette index lies outside the palette");
}

// A photograph at quality 100 must come out no larger than optipng -o2 makes it.
TEST_F(Formats, PngLosslessIsNoLargerThanOptipng) {
  const fs::path src = photo_png();
  const fs::path out = dir / "ours.png";
  ASSERT_TRUE(compress(src, out, params_for(100)));
  must("optipng -quiet -o2 -out " + quote((dir / "optipng.png").string()) + " " + quote(src.string()));
  EXPECT_LE(fs::file_size(out), fs::file_size(dir / "optipng.png"));
}

// Below 100 the output must be indexed (colour type 3), pass pngcheck and be smaller than the
// lossless result, at every quality tried.
TEST_F(Formats, PngBelowFullQualityIsQuantisedToAPalette) {
  const fs::path src = photo_png();
  std::uintmax_t lossless = 0;
  {
    // The lossless size is the bound each lower quality must beat.
    ASSERT_TRUE(compress(src, dir / "l.png", params_for(100)));
    lossless = fs::file_size(dir / "l.png");
  }
  for (std::uint32_t q : {10u, 75u, 99u}) {
    const fs::path out = dir / ("q" + std::to_string(q) + ".png");
    ASSERT_TRUE(compress(src, out, params_for(q))) << q;
    const std::string bytes = read_file(out);
    EXPECT_EQ(png_colour_type(bytes), 3) << q;
    EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0) << q;
    EXPECT_LT(bytes.size(), lossless) << q;
  }
  // Zopfli and the lower levels give valid files too.
  for (int level : {0, 1, 6}) {
    // Quality stays 100, so each level must keep every pixel; Zopfli is forced only with level 6.
    CompressionParameters p = params_for(100);
    p.png_optimization_level = static_cast<std::uint8_t>(level);
    p.png_force_zopfli = level == 6;
    const fs::path out = dir / ("level" + std::to_string(level) + ".png");
    ASSERT_TRUE(compress(src, out, p));
    EXPECT_EQ(libpng_rgba16(src), libpng_rgba16(out)) << level;
  }
}

// Pillow writes a text comment, an sRGB ICC profile and a 300 dpi pHYs chunk. Only the profile
// changes how the picture looks, so it alone must survive, and IEND must still close the file.
TEST_F(Formats, PngKeepsOnlyChunksThatChangeTheLook) {
  const fs::path src = dir / "chunks.png";
  python(
      "from PIL import Image, ImageCms, PngImagePlugin\n"
      "info = PngImagePlugin.PngInfo(); info.add_text('Comment', 'secret words')\n"
      "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
      "Image.radial_gradient('L').convert('RGB').resize((64, 64)).save('" +
      src.string() + "', pnginfo=info, icc_profile=icc, dpi=(300, 300))\n");
  const fs::path out = dir / "chunks_out.png";
  ASSERT_TRUE(compress(src, out, params_for(100)));
  const auto chunks = png_chunks(read_file(out));
  // True when the chunk type appears anywhere in the output's chunk list.
  auto has = [&](const std::string& t) { return std::find(chunks.begin(), chunks.end(), t) != chunks.end(); };
  EXPECT_TRUE(has("iCCP"));
  EXPECT_FALSE(has("tEXt"));
  EXPECT_FALSE(has("pHYs"));
  EXPECT_EQ(chunks.back(), "IEND");
  EXPECT_EQ(sh("pngcheck -q " + quote(out.string())), 0);
}
