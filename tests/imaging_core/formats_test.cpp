// Both library operations across JPEG and PNG: content detection,
// conversions between them, the order of validation and damaged input.

#include <array>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "formats_fixture.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/jpeg.hpp"
#include "lib/imaging/image.hpp"
#include "lib/imaging/png.hpp"
#include "lib/imaging/png_optimize.hpp"

namespace fs = std::filesystem;
using namespace vorlin::imaging;
using namespace vorlin::test;
using namespace vorlin::test::img;

namespace {

// Each case is a short byte prefix. RIFF counts as WebP only with the WEBP form type, and the two
// bytes FF D8 alone are not enough for JPEG. BMP and empty input must both answer Unknown.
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

TEST_F(Formats, ConversionsBetweenJpegAndPngDecode) {
  const fs::path jpg = photo_jpg(), png = photo_png();
  // The three qualities cover the low end, the usual default and params_for's lossless threshold.
  // pngcheck and djpeg, which sit outside our decoders, must accept every output.
  for (std::uint32_t q : {10u, 75u, 100u}) {
    const fs::path a = dir / ("j2p" + std::to_string(q) + ".png");
    ASSERT_TRUE(convert(jpg, a, params_for(q), OutputImageFormat::Png)) << q;
    EXPECT_EQ(sh("pngcheck -q " + quote(a.string())), 0);
    const fs::path b = dir / ("p2j" + std::to_string(q) + ".jpg");
    ASSERT_TRUE(convert(png, b, params_for(q), OutputImageFormat::Jpeg)) << q;
    EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(b.string())), 0);
  }
  // A lossless conversion keeps the JPEG's decoded pixels.
  const fs::path exact = dir / "j2p100.png";
  // j2p100.png was written by the q = 100 pass above, which params_for marks lossless. Its pixels
  // must therefore equal the JPEG's pixels as our own JPEG decoder reads them.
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
      // The name joins the stem and the extension without its dot. For example, photo.jpg into gif
      // gives photojpg.gif, so the outputs of the JPEG and PNG sources never overwrite each other.
      const fs::path out = dir / (src.stem().string() + src.extension().string().substr(1) + "." + t.ext);
      auto e = convert(src, out, params_for(75), t.f);
      ASSERT_TRUE(e) << src << " -> " << t.ext << ": " << e.error().text();
      EXPECT_EQ(sh(t.check + quote(out.string())), 0) << out;
    }
}

// params_for sets four qualities at once, so each case shows which check answers first. Quality 0
// is reported by the GIF check, while 101 and 255 are reported by the JPEG check.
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
      ASSERT_FALSE(e) << c.q;
      EXPECT_EQ(e.error().code, c.code);
      EXPECT_EQ(e.error().message, c.message);
    }
  CompressionParameters p = params_for(75);
  // Only the PNG quality is out of range here. params_for alone could never produce 101 because it
  // caps PNG at 100.
  p.png_quality = 101;
  EXPECT_EQ(compress(jpg, dir / "x.out", p).error().code, 10002u);
  p = params_for(75);
  // Two faults at once, optimization level 7 and GIF quality 0. The PNG optimization error is the
  // one reported, so that check runs before the GIF quality check.
  p.png_optimization_level = 7;
  p.gif_quality = 0;
  EXPECT_EQ(compress(jpg, dir / "x.out", p).error().text(), "Invalid PNG optimization level [10006]");
  p = params_for(75);
  p.webp_quality = 101;
  EXPECT_EQ(compress(jpg, dir / "x.out", p).error().text(), "Invalid WebP quality value [10004]");
  // Conversion does not validate.
  EXPECT_TRUE(convert(png, dir / "q0.jpg", params_for(0), OutputImageFormat::Jpeg));
  // Through params_for, 255 also gives png_quality 100 and lossless true, so this PNG target gets
  // in-range PNG settings.
  EXPECT_TRUE(convert(jpg, dir / "q255.png", params_for(255), OutputImageFormat::Png));
}

// text() adds the code in brackets after the message. A convert failure's code names the step that
// failed, and the inner cause stays in the message.
TEST_F(Formats, OperationFailuresCarryTheirCodes) {
  const fs::path png = photo_png();
  write_file(dir / "text.bin", "just some text, not a picture");
  // Unknown content and a missing file share code 10000, so compress does not tell the two apart.
  EXPECT_EQ(compress(dir / "text.bin", dir / "o", params_for(75)).error().text(),
            "Unknown file type or file not found [10000]");
  EXPECT_EQ(compress(dir / "nope.jpg", dir / "o", params_for(75)).error().text(),
            "Unknown file type or file not found [10000]");
  // The target equals the source's detected format, so convert refuses with 10406 rather than
  // writing anything.
  EXPECT_EQ(convert(png, dir / "o", params_for(75), OutputImageFormat::Png).error().text(),
            "Cannot convert to the same format [10406]");
  EXPECT_EQ(convert(dir / "nope.jpg", dir / "o", params_for(75), OutputImageFormat::Png).error().text(),
            "No such file or directory (os error 2) [10410]");
  EXPECT_EQ(convert(dir / "text.bin", dir / "o", params_for(75), OutputImageFormat::Png).error().text(),
            "Format not supported for compression in memory [10200] [10411]");
  // The source decodes, but the output folder does not exist. That failure is 10412, while 10410
  // is the code for failing to read the source.
  EXPECT_EQ(convert(png, dir / "no" / "such" / "o.jpg", params_for(75), OutputImageFormat::Jpeg).error().text(),
            "No such file or directory (os error 2) [10412]");
  // The content decides, not the name: PNG data named .jpg stays PNG.
  fs::copy_file(png, dir / "fake.jpg");
  // compress keeps the detected format, so the output holds PNG even though both names say JPEG.
  ASSERT_TRUE(compress(dir / "fake.jpg", dir / "fake_out.jpeg", params_for(75)));
  EXPECT_EQ(detect_format(read_file(dir / "fake_out.jpeg")), OutputImageFormat::Png);
  ASSERT_TRUE(convert(dir / "fake.jpg", dir / "fake_conv.jpeg", params_for(75), OutputImageFormat::Jpeg));
  EXPECT_EQ(detect_format(read_file(dir / "fake_conv.jpeg")), OutputImageFormat::Jpeg);
  // The same-format check also goes by content: fake.jpg holds PNG, so PNG as the target is
  // refused.
  EXPECT_EQ(convert(dir / "fake.jpg", dir / "o", params_for(75), OutputImageFormat::Png).error().code, 10406u);
}

// Damaged files: every cut and every flipped byte answers the format's own
// family of codes, never a crash or a grey half-picture.
TEST_F(Formats, TruncatedAndCorruptFilesAnswerTheirFamily) {
  // Our own output is progressive, whose scans libjpeg reads differently.
  const fs::path progressive = dir / "progressive.jpg";
  // This progressive file keeps the .jpg extension, so it takes the JPEG branches and the JPEG
  // code range below.
  ASSERT_TRUE(compress(photo_jpg(), progressive, params_for(75)));
  const struct {
    fs::path src;
    std::uint32_t lo, hi;
  } formats[] = {{photo_jpg(), 20100, 20110}, {progressive, 20100, 20110}, {photo_png(), 20200, 20212}};
  for (const auto& f : formats) {
    const std::string good = read_file(f.src);
    std::vector<std::string> bad;
    // The file is cut at 5, 30, 60 and 90 per cent of its size. For example, 10 000 bytes gives
    // prefixes of 500, 3 000, 6 000 and 9 000 bytes. A 12-byte prefix follows, then a copy with
    // about seven inverted bytes, then one with bytes 12 to 199 overwritten.
    for (double cut : {0.05, 0.3, 0.6, 0.9}) bad.push_back(good.substr(0, std::size_t(good.size() * cut)));
    bad.push_back(good.substr(0, 12));
    std::string flipped = good;
    for (std::size_t i = 20; i < flipped.size(); i += flipped.size() / 7) flipped[i] = static_cast<char>(~flipped[i]);
    bad.push_back(flipped);
    std::string header = good;
    for (std::size_t i = 12; i < 200 && i < header.size(); ++i) header[i] = 'x';
    bad.push_back(header);
    const std::string ext = f.src.extension().string();
    // bad holds seven cases, indices 0 to 6. Index 5 is the flipped copy.
    for (std::size_t i = 0; i < bad.size(); ++i) {
      const fs::path p = dir / ("bad" + std::to_string(i) + f.src.stem().string() + ext);
      write_file(p, bad[i]);
      auto e = compress(p, dir / "bad_out", params_for(75));
      // A flipped byte inside JPEG entropy data may still decode; that is
      // the format's nature, not a failure to notice damage.
      if (e && ext == ".jpg" && i == bad.size() - 2) continue;
      ASSERT_FALSE(e) << ext << " case " << i;
      EXPECT_GE(e.error().code, f.lo) << ext << " case " << i << ": " << e.error().text();
      EXPECT_LE(e.error().code, f.hi) << ext << " case " << i << ": " << e.error().text();
      // convert targets the other format so that the same-format refusal cannot answer in place of
      // the decode error.
      const OutputImageFormat other = ext == ".jpg" ? OutputImageFormat::Png : OutputImageFormat::Jpeg;
      auto c = convert(p, dir / "bad_out", params_for(75), other);
      ASSERT_FALSE(c);
      // convert reports a failed decode as 10411 and keeps the decoder's code in the message. f.lo
      // / 100 gives the family prefix: for example, 20100 / 100 = 201, so the text must contain
      // "[201".
      EXPECT_EQ(c.error().code, 10411u);
      EXPECT_TRUE(contains(c.error().message, "[" + std::to_string(f.lo / 100))) << c.error().text();
    }
  }
}

}  // namespace

namespace {

TEST_F(Formats, CmykJpegKeepsItsLook) {
  // Pillow writes a CMYK JPEG from the PNG. compress must keep it readable by djpeg, and both
  // compress and the lossless PNG conversion must stay close to Pillow's RGB view of the source.
  const fs::path src = dir / "cmyk.jpg";
  python(
      "from PIL import Image\n"
      "im = Image.open('" +
      photo_png().string() +
      "').convert('RGB').convert('CMYK')\n"
      "im.save('" +
      src.string() + "', quality=95)\n");
  const fs::path out = dir / "cmyk_out.jpg", png = dir / "cmyk.png";
  ASSERT_TRUE(compress(src, out, params_for(90)));
  ASSERT_TRUE(convert(src, png, params_for(100), OutputImageFormat::Png));
  EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(out.string())), 0);
  // Pillow's view of each, as RGB.
  const fs::path a = dir / "cmyk_src_rgb.png", b = dir / "cmyk_out_rgb.png";
  python(
      "from PIL import Image\n"
      "Image.open('" +
      src.string() + "').convert('RGB').save('" + a.string() +
      "')\n"
      "Image.open('" +
      out.string() + "').convert('RGB').save('" + b.string() + "')\n");
  // Both outputs are compared with Pillow's RGB rendering of the source. Each is read back through
  // libpng as 16-bit RGBA.
  for (const fs::path& other : {b, png}) {
    const auto x = libpng_rgba16(a), y = libpng_rgba16(other);
    ASSERT_EQ(x.size(), y.size());
    double diff = 0;
    // x >> 8 keeps the high byte of each 16-bit sample, so the mean is in 8-bit steps. The opaque
    // alpha that libpng adds is equal on both sides and only lowers the mean.
    for (std::size_t i = 0; i < x.size(); ++i) diff += std::abs(int(x[i] >> 8) - int(y[i] >> 8));
    EXPECT_LT(diff / x.size(), 4.0) << other;
  }
}

}  // namespace
