// compress_image and its helpers against real files in a temporary
// app-data folder.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "fixtures.hpp"
#include "lib/commands/image_command.hpp"
#include "lib/imaging/image.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/image.hpp"
#include "platform/paths.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/tmpfs.hpp"

namespace fs = std::filesystem;
using namespace vorlin;
using namespace vorlin::commands;
using namespace vorlin::test;
using namespace vorlin::test::img;
using imaging::OutputImageFormat;

namespace {

// Compares every field of two parameter sets. It is used to show that the extension argument of
// build_compression_parameters changes nothing.
bool same(const imaging::CompressionParameters& a, const imaging::CompressionParameters& b) {
  return a.jpeg_quality == b.jpeg_quality && a.jpeg_chroma_subsampling == b.jpeg_chroma_subsampling &&
         a.jpeg_progressive == b.jpeg_progressive && a.jpeg_optimize == b.jpeg_optimize &&
         a.jpeg_keep_icc == b.jpeg_keep_icc && a.png_quality == b.png_quality &&
         a.png_optimization_level == b.png_optimization_level && a.png_force_zopfli == b.png_force_zopfli &&
         a.lossless == b.lossless && a.gif_quality == b.gif_quality && a.webp_quality == b.webp_quality &&
         a.webp_lossless == b.webp_lossless && a.tiff_compression == b.tiff_compression &&
         a.tiff_deflate_level == b.tiff_deflate_level && a.keep_metadata == b.keep_metadata && a.width == b.width &&
         a.height == b.height;
}

// The quality passes unchanged to JPEG, GIF and WebP. PNG is capped at 100, and 100 or more means
// lossless: for example, 101 gives png_quality 100 and lossless true. Every other field must keep
// the fixed default checked below, whatever the quality.
TEST(ImageHelpers, BuildCompressionParameters) {
  const struct {
    std::uint8_t q;
    std::uint32_t png;
    bool lossless;
  } cases[] = {{0, 0, false}, {75, 75, false}, {99, 99, false}, {100, 100, true}, {101, 100, true}, {255, 100, true}};
  for (const auto& c : cases) {
    const auto p = build_compression_parameters(c.q, "jpeg");
    EXPECT_EQ(p.jpeg_quality, c.q);
    EXPECT_EQ(p.gif_quality, c.q);
    EXPECT_EQ(p.webp_quality, c.q);
    EXPECT_EQ(p.png_quality, c.png);
    EXPECT_EQ(p.lossless, c.lossless);
    EXPECT_EQ(p.png_optimization_level, 3);
    EXPECT_FALSE(p.png_force_zopfli);
    EXPECT_EQ(p.jpeg_chroma_subsampling, 4);
    EXPECT_TRUE(p.jpeg_progressive);
    EXPECT_FALSE(p.jpeg_optimize);
    EXPECT_TRUE(p.jpeg_keep_icc);
    EXPECT_EQ(p.tiff_compression, 2);
    EXPECT_EQ(p.tiff_deflate_level, 6);
    EXPECT_FALSE(p.keep_metadata);
    EXPECT_FALSE(p.webp_lossless);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 0u);
    // Another known extension, upper case, an unknown extension and an empty one must all give
    // parameters equal to those for jpeg.
    for (const char* ext : {"png", "webp", "JPG", "bmp", ""})
      EXPECT_TRUE(same(p, build_compression_parameters(c.q, ext))) << ext;
  }
}

TEST(ImageHelpers, ExtensionsNormaliseAndMap) {
  // jpg and tif become jpeg and tiff, while jpe is left alone. Case is lowered by full Unicode
  // rules, so accented capitals lower too. In the last case, two bytes become three, so a lowered
  // name may be longer than its input.
  const std::pair<std::string, std::string> norm[] = {
      {"JPG", "jpeg"}, {"Jpeg", "jpeg"}, {"jpeg", "jpeg"}, {"TIF", "tiff"}, {"tiff", "tiff"},          {"PNG", "png"},
      {"jpe", "jpe"},  {"", ""},         {"WEBP", "webp"}, {"ÀB", "àb"},    {"\xC4\xB0", "i\xCC\x87"},
  };
  for (const auto& [in, want] : norm) EXPECT_EQ(normalize_image_extension(in), want) << in;

  const std::pair<std::string, OutputImageFormat> fmt[] = {
      {"jpg", OutputImageFormat::Jpeg},  {"JPEG", OutputImageFormat::Jpeg}, {"png", OutputImageFormat::Png},
      {"gif", OutputImageFormat::Gif},   {"WEBP", OutputImageFormat::WebP}, {"tif", OutputImageFormat::Tiff},
      {"TIFF", OutputImageFormat::Tiff},
  };
  // Either letter case maps to a format. jpe normalises to itself and then is not a known output
  // format.
  for (const auto& [in, want] : fmt) EXPECT_EQ(*output_format_for_extension(in), want) << in;
  // The error repeats the extension lower-cased, so BMP appears as bmp.
  EXPECT_EQ(output_format_for_extension("BMP").error(), "Unsupported image format: bmp");
  EXPECT_EQ(output_format_for_extension("jpe").error(), "Unsupported image format: jpe");
  EXPECT_EQ(output_format_for_extension("").error(), "Unsupported image format: ");

  // Extensions are compared after normalisation, so jpg and jpeg match. Two equal names count as
  // no conversion even when the format is unknown or the name is empty.
  EXPECT_FALSE(needs_format_conversion("jpg", "jpeg"));
  EXPECT_FALSE(needs_format_conversion("JPG", "jpeg"));
  EXPECT_FALSE(needs_format_conversion("tif", "TIFF"));
  EXPECT_TRUE(needs_format_conversion("png", "jpeg"));
  EXPECT_TRUE(needs_format_conversion("png", "webp"));
  EXPECT_FALSE(needs_format_conversion("bmp", "BMP"));
  EXPECT_FALSE(needs_format_conversion("", ""));
}

// Each test gets its own data home, so the cache folder the command writes into starts absent. src
// holds the generated sources outside that folder.
class CompressImage : public ::testing::Test {
 protected:
  TempDir home;
  ScopedDataHome data_home{home.path()};
  TempDir src;
  app::AppHandlePtr app = std::make_shared<app::InProcessApp>();
  // The assets folder under the app's folder in home. Result paths are compared with this string,
  // and it is listed to catch leftover files.
  const std::string cache = platform::path_to_string(home.path() / "com.vorlintashmer.app") + "/assets";

  // Quality and size are optional so that tests can check what happens without them. QualityLimits
  // shows that no quality gives the same result as 75, and ResizePaths shows that a zero side
  // means no resize.
  Result<ImageCompressionResult> run(const fs::path& image, std::string ext,
                                     std::optional<std::uint8_t> q = std::nullopt,
                                     std::optional<ImageDimensions> dims = std::nullopt) {
    return compress_image(app, CompressImageRequest{image.string(), std::move(ext), q, dims});
  }

  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code keeps a missing folder from throwing, so an absent cache gives an empty list.
    for (const auto& e : fs::directory_iterator(cache, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Asserts the result's name and path forms and that its size is true.
  void check_result(const ImageCompressionResult& r, const fs::path& source, const std::string& ext) {
    // The name is img_ plus ten URL-safe characters and the asked extension lower-cased, not
    // normalised: JPG gives .jpg, not .jpeg.
    EXPECT_TRUE(std::regex_match(r.fileName, std::regex("img_[A-Za-z0-9_-]{10}\\." + ext))) << r.fileName;
    EXPECT_EQ(r.filePath, cache + "/" + r.fileName);
    // originalSize must be the source's size on disk, and compressedSize the result's size on
    // disk.
    EXPECT_EQ(r.originalSize, fs::file_size(source));
    EXPECT_EQ(r.compressedSize, fs::file_size(r.filePath));
  }

  fs::path photo_jpg() {
    const fs::path p = src / "photo.jpg";
    // Made once per test by ffmpeg at 160 x 120 with quality scale 3.
    if (!fs::exists(p)) testsrc(p, 160, 120, "-q:v 3");
    return p;
  }
  fs::path photo_png() {
    const fs::path p = src / "photo.png";
    // Grain makes it photo-like: PNG cannot hold it small.
    if (!fs::exists(p)) testsrc(p, 160, 120, "-vf noise=alls=20:allf=t");
    return p;
  }
  // A tiny two-colour PNG that our own optimiser already wrote: nothing
  // makes it smaller.
  fs::path tight_png() {
    const fs::path p = src / "tight.png";
    // A 48 x 48 checkerboard of 8-pixel squares, compressed once by the library at quality 100
    // into tight.png. The copy-fallback tests expect every later compression of it to find nothing
    // smaller.
    if (!fs::exists(p)) {
      const fs::path raw = src / "raw_tight.png";
      python(
          "from PIL import Image\nim = Image.new('RGB', (48, 48), (255, 255, 255))\n"
          "for x in range(48):\n  for y in range(48):\n    if (x // 8 + y // 8) % 2: im.putpixel((x, y), (0, 0, 0))\n"
          "im.save('" +
          raw.string() + "')\n");
      imaging::CompressionParameters p100 = build_compression_parameters(100, "png");
      EXPECT_TRUE(imaging::compress(raw, p, p100));
    }
    return p;
  }
};

// Pillow, an oracle outside our own decoders, answering a short script.
std::string pil(const std::string& script) {
  // Prepends the imports each script uses and answers its standard output. Standard error is
  // discarded, so a failing script answers an empty string.
  return capture("/usr/bin/python3 -c " + quote("from PIL import Image, ImageOps\n" + script));
}

// How many pixels of two pictures differ, as Pillow decodes them ("size"
// when their sizes differ).
std::string pixels_differing(const fs::path& a, const fs::path& b) {
  // Both pictures are converted to RGBA before comparing, so grey or RGB sources compare against
  // the result on equal terms. It prints the count of unequal pixels.
  return pil(
      "a = Image.open('" + a.string() + "').convert('RGBA')\nb = Image.open('" + b.string() +
      "').convert('RGBA')\n"
      "print('size' if a.size != b.size else sum(1 for x, y in zip(a.getdata(), b.getdata()) if x != y), end='')");
}

// Size, frame count and each frame's delay in milliseconds, as Pillow reads them.
std::string animation_of(const fs::path& p) {
  // Seeks each frame before reading its duration. It prints, for example, (64, 48) 3 [100, 200,
  // 300], the form the animation test compares against.
  return pil("im = Image.open('" + p.string() +
             "')\nd = []\n"
             "for i in range(im.n_frames):\n  im.seek(i)\n  im.load()\n  d.append(im.info.get('duration'))\n"
             "print(im.size, im.n_frames, d, end='')");
}

// A PNG of 16-bit samples that no 8-bit picture holds, written by hand:
// colour type 0 (grey), 2 (RGB), 4 (grey and alpha) or 6 (RGBA).
void deep_png(const fs::path& out, int colour_type) {
  // A 64 x 48 picture whose samples per pixel come from the colour type, for example 3 for type 2.
  // Each sample mixes x, y and the channel into 16 bits, and each row starts with filter byte 0.
  // IHDR sets depth 16, no interlace, and one IDAT holds all rows.
  python("import struct, zlib\nw, h, t = 64, 48, " + std::to_string(colour_type) +
         "\n"
         "n = {0: 1, 2: 3, 4: 2, 6: 4}[t]\n"
         "def px(x, y, c): return (x * 1031 + y * 977 + c * 4099 + x * y * 13) & 0xFFFF\n"
         "rows = b''.join(b'\\0' + b''.join(struct.pack('>H', px(x, y, c)) for x in range(w) for c in range(n)) "
         "for y in range(h))\n"
         "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
         "open('" +
         out.string() +
         "', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + "
         "chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, t, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + "
         "chunk(b'IEND', b''))\n");
}

TEST_F(CompressImage, MissingSourceFailsBeforeAnythingIsCreated) {
  auto r = run(src / "nope.jpg", "jpeg");
  ASSERT_FALSE(r);
  // The error comes before anything is written, so not even the app's data folder exists under
  // home.
  EXPECT_EQ(r.error(), "Source image does not exist.");
  EXPECT_FALSE(fs::exists(home.path() / "com.vorlintashmer.app"));
}

TEST_F(CompressImage, SameFormatSmallerResultLeavesOnlyTheResult) {
  const fs::path jpg = photo_jpg();
  // The extension is asked for in upper case. The result must be the only file in the cache and
  // must decode with djpeg.
  auto r = run(jpg, "JPG");
  ASSERT_TRUE(r) << r.error();
  check_result(*r, jpg, "jpg");
  EXPECT_LT(r->compressedSize, r->originalSize);
  EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName});
  EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(r->filePath)), 0);
}

TEST_F(CompressImage, QualityRetryReplacesTheResult) {
  // A JPEG at 40 with optimised progressive coding, which a re-encode at 75
  // cannot beat but one at 45 can.
  const fs::path jpg = src / "q40.jpg";
  must("djpeg " + quote(photo_jpg().string()) + " | cjpeg -quality 40 -optimize -progressive -outfile " +
       quote(jpg.string()));
  // At 75 the first re-encoding cannot beat this source, so a second attempt runs at a lower
  // quality. Its fb_ file is moved onto the result.
  auto r = run(jpg, "jpeg", 75);
  ASSERT_TRUE(r) << r.error();
  check_result(*r, jpg, "jpeg");
  EXPECT_LT(r->compressedSize, r->originalSize);
  EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName}) << "fb_ file moved onto the result";
  // The retry runs at 75 x 0.6 = 45.
  const fs::path at45 = src / "at45.jpeg";
  // The result must equal a direct library compress at 45 byte for byte. So the retry uses exactly
  // what build_compression_parameters gives for 45.
  ASSERT_TRUE(imaging::compress(jpg, at45, build_compression_parameters(45, "jpeg")));
  EXPECT_EQ(read_file(r->filePath), read_file(at45));
}

TEST_F(CompressImage, FolderSourceFailsWhereTheLibraryReadsIt) {
  fs::create_directories(src / "pictures.jpg");
  // A folder named like a JPEG. The JPEG request fails detection with 10000, while the PNG request
  // needs a conversion whose read fails with the OS error 21 as 10410. Both carry the Compression
  // failed prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"jpeg", "Compression failed: Unknown file type or file not found [10000]"},
      {"png", "Compression failed: Is a directory (os error 21) [10410]"},
  };
  for (const auto& [ext, want] : cases) {
    auto r = run(src / "pictures.jpg", ext);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error(), want);
  }
}

TEST_F(CompressImage, CopyFallbackWhenNothingIsSmaller) {
  const fs::path png = tight_png();
  for (std::uint8_t q : {40, 75, 100}) {
    // Each quality starts from an empty cache. When nothing is smaller, the result is a byte copy
    // of the source with equal sizes.
    fs::remove_all(cache);
    auto r = run(png, "png", q);
    ASSERT_TRUE(r) << r.error();
    check_result(*r, png, "png");
    EXPECT_EQ(r->compressedSize, r->originalSize) << int(q);
    EXPECT_EQ(read_file(r->filePath), read_file(png)) << "a plain copy of the source";
    EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName}) << "no fb_ file left, q " << int(q);
  }
}

TEST_F(CompressImage, ConversionKeepsTheBetterOfTwoEvenWhenLarger) {
  const fs::path png = tight_png();
  // Converting the two-colour PNG to JPEG makes it larger. The command still answers a JPEG,
  // because the asked format wins over size, and its intermediate files are removed.
  auto r = run(png, "jpeg", 75);
  ASSERT_TRUE(r) << r.error();
  check_result(*r, png, "jpeg");
  EXPECT_GT(r->compressedSize, r->originalSize);
  EXPECT_EQ(imaging::detect_format(read_file(r->filePath)), OutputImageFormat::Jpeg);
  EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName}) << "tc_ and alt_ files cleaned up";
}

TEST_F(CompressImage, ConversionThatShrinks) {
  const fs::path png = photo_png();
  auto r = run(png, "jpeg", 80);
  ASSERT_TRUE(r) << r.error();
  check_result(*r, png, "jpeg");
  EXPECT_LT(r->compressedSize, r->originalSize);
  EXPECT_EQ(sh("djpeg -outfile /dev/null " + quote(r->filePath)), 0);
}

TEST_F(CompressImage, TheResultHoldsTheAskedFormatWhateverTheSourceIsNamed) {
  fs::copy_file(photo_png(), src / "png_named.jpg");
  fs::copy_file(photo_jpg(), src / "jpeg_named.png");
  fs::copy_file(photo_png(), src / "photo");
  fs::copy_file(photo_jpg(), src / "jpeg_named.gif");
  // The source names disagree with their content, but the result must hold the asked format. jpg
  // asked of a JPEG named .gif re-encodes it as JPEG.
  const struct {
    std::string name, ext;
    OutputImageFormat want;
  } cases[] = {
      {"png_named.jpg", "jpeg", OutputImageFormat::Jpeg},
      {"jpeg_named.png", "png", OutputImageFormat::Png},
      // No extension: the content says PNG, so "png" re-encodes it.
      {"photo", "png", OutputImageFormat::Png},
      {"jpeg_named.gif", "jpg", OutputImageFormat::Jpeg},
      {"jpeg_named.gif", "gif", OutputImageFormat::Gif},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " to " + c.ext);
    fs::remove_all(cache);
    auto r = run(src / c.name, c.ext, 80);
    ASSERT_TRUE(r) << r.error();
    check_result(*r, src / c.name, c.ext);
    EXPECT_EQ(imaging::detect_format(read_file(r->filePath)), c.want);
    EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName});
  }
  // A picture asked for in a format we do not write is refused, whatever
  // its name promises.
  fs::copy_file(photo_jpg(), src / "jpeg_named.bmp");
  auto bmp = run(src / "jpeg_named.bmp", "bmp");
  ASSERT_FALSE(bmp);
  EXPECT_EQ(bmp.error(), "Unsupported image format: bmp");
}

TEST_F(CompressImage, TargetFormatsOutsideTheLibrary) {
  // Asked of a JPEG, bmp is refused by its name alone.
  auto bmp = run(photo_jpg(), "bmp");
  ASSERT_FALSE(bmp);
  EXPECT_EQ(bmp.error(), "Unsupported image format: bmp");
  must(ffmpeg() + " -v error -f lavfi -i testsrc2=size=32x32 -frames:v 1 -y " + quote((src / "x.bmp").string()));
  // Asked as BMP of a real BMP file, the error comes from the library instead, which detects no
  // known format and answers 10000.
  auto same = run(src / "x.bmp", "BMP");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "Compression failed: Unknown file type or file not found [10000]");
}

TEST_F(CompressImage, QualityLimits) {
  const struct {
    std::uint8_t q;
    std::string error;
  } refused[] = {{0, "Compression failed: Invalid GIF quality value [10003]"},
                 {101, "Compression failed: Invalid JPEG quality value [10001]"},
                 {255, "Compression failed: Invalid JPEG quality value [10001]"}};
  for (const auto& c : refused)
    for (const fs::path& p : {photo_jpg(), photo_png()}) {
      // The source's own extension means the request is in the same format, so the library
      // validates the quality. 0 is reported by the GIF check, and 101 and 255 by the JPEG check.
      auto r = run(p, p.extension().string().substr(1), c.q);
      ASSERT_FALSE(r) << int(c.q);
      EXPECT_EQ(r.error(), c.error);
    }
  // A conversion does not validate: quality 0 and 200 both answer a result.
  for (std::uint8_t q : {0, 200}) {
    // PNG to JPEG is a conversion, and a conversion takes these qualities without checking them.
    auto r = run(photo_png(), "jpeg", q);
    ASSERT_TRUE(r) << int(q) << ": " << r.error();
    check_result(*r, photo_png(), "jpeg");
  }
  // The default quality is 75.
  auto d = run(photo_jpg(), "jpeg");
  auto e = run(photo_jpg(), "jpeg", 75);
  ASSERT_TRUE(d && e);
  EXPECT_EQ(d->compressedSize, e->compressedSize);
}

TEST_F(CompressImage, ResizePaths) {
  const fs::path jpg = photo_jpg();
  // A zero side means no resize.
  for (ImageDimensions dims : {ImageDimensions{0, 100}, ImageDimensions{100, 0}}) {
    // A zero width or height skips the resize, so the output keeps the source's 160 x 120.
    auto r = run(jpg, "png", 75, dims);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*imaging::read_image_dimensions(r->filePath), (ImageDimensions{160, 120}));
  }
  // Resize then re-encode the intermediate PNG as PNG.
  auto to_png = run(jpg, "png", 75, ImageDimensions{40, 30});
  ASSERT_TRUE(to_png) << to_png.error();
  EXPECT_EQ(imaging::detect_format(read_file(to_png->filePath)), OutputImageFormat::Png);
  EXPECT_EQ(*imaging::read_image_dimensions(to_png->filePath), (ImageDimensions{40, 30}));
  // Resize then convert the intermediate PNG to JPEG, aspect ratio not kept.
  auto to_jpeg = run(jpg, "jpeg", 75, ImageDimensions{50, 10});
  ASSERT_TRUE(to_jpeg) << to_jpeg.error();
  EXPECT_EQ(imaging::detect_format(read_file(to_jpeg->filePath)), OutputImageFormat::Jpeg);
  EXPECT_EQ(*imaging::read_image_dimensions(to_jpeg->filePath), (ImageDimensions{50, 10}));
  // Neither resize path may leave its tmp_ intermediate in the cache.
  for (const auto& f : cache_files()) EXPECT_EQ(f.rfind("tmp_", 0), std::string::npos) << f;

  // An enlargement is not smaller, and still has the asked size.
  fs::remove_all(cache);
  // Enlarging 160 x 120 to 640 x 480 cannot make a smaller file. The result is still kept because
  // it has the asked size, and it is the only file left.
  auto big = run(jpg, "jpeg", 75, ImageDimensions{640, 480});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*imaging::read_image_dimensions(big->filePath), (ImageDimensions{640, 480}));
  EXPECT_EQ(cache_files(), std::vector<std::string>{big->fileName});
}

TEST_F(CompressImage, ResizeFailures) {
  fs::copy_file(photo_png(), src / "png_named.jpg");
  // PNG data named .jpg fails in the resize step with the JPEG reader's message. Plain compression
  // of the same file goes by content and succeeds.
  auto open = run(src / "png_named.jpg", "jpeg", 75, ImageDimensions{10, 10});
  ASSERT_FALSE(open);
  // The message must start with the Failed to open image prefix.
  EXPECT_EQ(open.error().rfind("Failed to open image: ", 0), 0u) << open.error();
  EXPECT_NE(open.error().find("Not a JPEG file"), std::string::npos) << open.error();

  // A size no desktop could hold is refused before any memory is taken.
  auto huge = run(photo_jpg(), "png", 75, ImageDimensions{70000, 70000});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Failed to resize image: cannot resize to 70000x70000 pixels: too large");

  // An unknown target after a resize fails and leaves nothing behind.
  fs::remove_all(cache);
  // With a resize asked for, the unknown target is still refused by name, and the cache stays
  // empty.
  auto bmp = run(photo_jpg(), "bmp", 75, ImageDimensions{10, 10});
  ASSERT_FALSE(bmp);
  EXPECT_EQ(bmp.error(), "Unsupported image format: bmp");
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(CompressImage, OnAFullDiskTheJobFailsAndLeavesNoPartialFile) {
  // The data home moves onto a small tmpfs whose assets folder exists before the disk is filled.
  // Each job is then expected to report No space left on device and leave the assets folder empty:
  // a JPEG conversion, a WebP conversion and a resize to PNG.
  Tmpfs disk("2m");
  VORLIN_NEED_TMPFS(disk);
  ScopedDataHome onDisk(disk.path());
  const fs::path assets = disk / "com.vorlintashmer.app" / "assets";
  fs::create_directories(assets);
  disk.fill_leaving(0);
  struct Case {
    const char* target;
    std::optional<ImageDimensions> dims;
  };
  for (const Case& c :
       {Case{"jpeg", std::nullopt}, Case{"webp", std::nullopt}, Case{"png", ImageDimensions{300, 200}}}) {
    SCOPED_TRACE(c.target);
    auto r = run(photo_png(), c.target, 75, c.dims);
    ASSERT_FALSE(r) << "a job on a full disk answered success";
    EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_empty(assets)) << "a partial file was left in the cache folder";
  }
}

TEST_F(CompressImage, FailedMoveOfAFallbackAnswersTheFirstResult) {
  fs::create_directories(cache);
  const fs::path fb = fs::path(cache) / "fb_x.png";
  write_file(fb, "small");
  const fs::path nowhere = src / "no" / "such" / "img_x.png";
  // The move fails because the destination folder does not exist. adopt_fallback answers its last
  // argument, the first result's size of 1234, and still removes the fb_ file.
  EXPECT_EQ(detail::adopt_fallback(fb, nowhere, 5, 1234), 1234u);
  EXPECT_FALSE(fs::exists(fb));
  const fs::path out = fs::path(cache) / "img_y.png";
  write_file(out, "first attempt");
  write_file(fb, "small");
  // When the move succeeds, adopt_fallback answers the fallback's size, 5, and the result holds
  // the fallback's bytes.
  EXPECT_EQ(detail::adopt_fallback(fb, out, 5, 13), 5u);
  EXPECT_EQ(read_file(out), "small");
}

TEST_F(CompressImage, DimensionsCommand) {
  auto d = get_image_dimension(photo_jpg().string());
  ASSERT_TRUE(d) << d.error();
  // The size is the source's 160 x 120. A missing file answers a message rather than a size.
  EXPECT_EQ(*d, (ImageDimensions{160, 120}));
  EXPECT_EQ(get_image_dimension((src / "missing.png").string()).error(), "Image does not exist in the given path.");
}

TEST_F(CompressImage, LosslessRequestAnswersTheSourcePixels) {
  // A photo-like PNG that our optimiser and then optipng have squeezed:
  // the lossless re-encoding cannot beat it, and the lossy retry would.
  const fs::path optimised = src / "optimised.png";
  // The PNG is optimised losslessly by the library and then by optipng at level 5, so no lossless
  // re-encoding beats it.
  ASSERT_TRUE(imaging::compress(photo_png(), optimised, build_compression_parameters(100, "png")));
  must("optipng -quiet -o5 " + quote(optimised.string()));
  const fs::path webp = src / "photo.webp";
  // A lossy WebP source: lossless here means the WebP's decoded pixels, not the original PNG's.
  must("cwebp -quiet -q 70 " + quote(photo_png().string()) + " -o " + quote(webp.string()));
  // "PNG Lossless" sends png at 100; TIFF is lossless at any quality.
  const struct {
    fs::path source;
    std::string ext;
    std::uint8_t q;
    OutputImageFormat format;
  } cases[] = {{optimised, "png", 100, OutputImageFormat::Png},
               {photo_jpg(), "png", 100, OutputImageFormat::Png},
               {webp, "png", 100, OutputImageFormat::Png},
               {photo_jpg(), "tiff", 75, OutputImageFormat::Tiff},
               {webp, "tiff", 75, OutputImageFormat::Tiff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " to " + c.ext);
    fs::remove_all(cache);
    // Each case asks for a lossless result: PNG at 100 or TIFF at 75. Pillow must find zero
    // differing pixels between result and source, even where a lossy retry would be smaller.
    auto r = run(c.source, c.ext, c.q);
    ASSERT_TRUE(r) << r.error();
    check_result(*r, c.source, c.ext);
    EXPECT_EQ(imaging::detect_format(read_file(r->filePath)), c.format);
    EXPECT_EQ(pixels_differing(r->filePath, c.source), "0");
    EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName});
  }
}

TEST_F(CompressImage, AResizeAnswersTheAskedSizeInEveryFormat) {
  const fs::path jpg = src / "wide.jpg";
  // The source is 400 x 300. 1200 x 800 enlarges it and changes the aspect ratio from 4:3 to 3:2,
  // while 40 x 30 shrinks it at 4:3.
  testsrc(jpg, 400, 300, "-q:v 3");
  const struct {
    std::string ext;
    OutputImageFormat format;
    std::uint8_t q;
  } targets[] = {{"jpeg", OutputImageFormat::Jpeg, 75},
                 {"png", OutputImageFormat::Png, 75},
                 {"png", OutputImageFormat::Png, 100},
                 {"webp", OutputImageFormat::WebP, 75}};
  for (const auto& t : targets)
    for (ImageDimensions dims : {ImageDimensions{1200, 800}, ImageDimensions{40, 30}}) {
      SCOPED_TRACE(t.ext + " at " + std::to_string(t.q) + ", " + std::to_string(dims.width) + "x" +
                   std::to_string(dims.height));
      fs::remove_all(cache);
      auto r = run(jpg, t.ext, t.q, dims);
      ASSERT_TRUE(r) << r.error();
      check_result(*r, jpg, t.ext);
      EXPECT_EQ(imaging::detect_format(read_file(r->filePath)), t.format);
      // The result must have exactly the asked size in every format, PNG at 75 and at 100
      // included.
      EXPECT_EQ(*imaging::read_image_dimensions(r->filePath), dims);
      EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName}) << "no tmp_, fb_, tc_ or alt_ file left";
    }
}

TEST_F(CompressImage, AResizedAnimationKeepsEveryFrameAndItsDelay) {
  // Three distinct frames shown 100, 200 and 300 ms.
  const std::string frames =
      "from PIL import ImageDraw\nfr = []\n"
      "for i, c in enumerate([(200, 30, 30), (30, 200, 30), (30, 30, 200)]):\n"
      "  im = Image.new('RGB', (64, 48), c)\n  ImageDraw.Draw(im).rectangle([i * 16, 8, i * 16 + 20, 40], fill=(250, "
      "250, 250))\n"
      "  fr.append(im)\n";
  const fs::path gif = src / "three.gif", webp = src / "three.webp";
  // Both files are built from the same three frames, the WebP losslessly, so their delays and
  // sizes start equal.
  pil(frames + "fr[0].save('" + gif.string() +
      "', save_all=True, append_images=fr[1:], duration=[100, 200, 300], loop=0)\n");
  pil(frames + "fr[0].save('" + webp.string() +
      "', save_all=True, append_images=fr[1:], duration=[100, 200, 300], loop=0, lossless=True)\n");
  // The sources must themselves read as three frames of 100, 200 and 300 ms before the command's
  // output is judged.
  ASSERT_EQ(animation_of(gif), "(64, 48) 3 [100, 200, 300]");
  ASSERT_EQ(animation_of(webp), "(64, 48) 3 [100, 200, 300]");
  const struct {
    fs::path source;
    std::string ext;
    ImageDimensions dims;
    std::string want;
  } cases[] = {
      {gif, "gif", {32, 24}, "(32, 24) 3 [100, 200, 300]"},    {gif, "gif", {128, 96}, "(128, 96) 3 [100, 200, 300]"},
      {gif, "webp", {32, 24}, "(32, 24) 3 [100, 200, 300]"},   {webp, "webp", {32, 24}, "(32, 24) 3 [100, 200, 300]"},
      {webp, "gif", {128, 96}, "(128, 96) 3 [100, 200, 300]"},
  };
  // Shrinking and enlarging, within one format and between GIF and WebP, must all keep three
  // frames with their own delays at the asked size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " to " + c.ext + " at " + std::to_string(c.dims.width));
    fs::remove_all(cache);
    auto r = run(c.source, c.ext, 80, c.dims);
    ASSERT_TRUE(r) << r.error();
    check_result(*r, c.source, c.ext);
    EXPECT_EQ(animation_of(r->filePath), c.want);
    EXPECT_EQ(cache_files(), std::vector<std::string>{r->fileName});
  }
}

TEST_F(CompressImage, AnExifOrientationCountsAsAViewerShowsIt) {
  // Stored 451 x 300 with a red block at the stored top left and a blue
  // band along the stored bottom: any squashing or turning shows.
  auto oriented = [&](int orientation) {
    const fs::path p = src / ("turned" + std::to_string(orientation) + ".jpg");
    pil("from PIL import ImageDraw\nim = Image.new('RGB', (451, 300), (255, 255, 255))\nd = ImageDraw.Draw(im)\n"
        "d.rectangle([0, 0, 180, 120], fill=(220, 20, 20))\nd.rectangle([0, 250, 450, 299], fill=(20, 20, 220))\n"
        "ex = Image.Exif()\nex[0x0112] = " +
        std::to_string(orientation) +
        "\n"
        "im.save('" +
        p.string() + "', quality=95, exif=ex.tobytes())\n");
    return p;
  };
  // Orientations 5, 6 and 8 turn by a quarter, so the stored 451 x 300 is shown as 300 x 451.
  // Orientations 1 and 3 keep the stored shape.
  const std::pair<int, ImageDimensions> shown[] = {
      {1, {451, 300}}, {3, {451, 300}}, {5, {300, 451}}, {6, {300, 451}}, {8, {300, 451}}};
  for (const auto& [orientation, dims] : shown) {
    auto d = get_image_dimension(oriented(orientation).string());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, dims) << "orientation " << orientation;
  }

  // A portrait size asked for the portrait it shows: the upright picture,
  // scaled, not the stored one squashed.
  const fs::path six = oriented(6);
  for (const char* ext : {"jpeg", "png"}) {
    SCOPED_TRACE(ext);
    fs::remove_all(cache);
    // 150 x 200 is portrait, the shape orientation 6 shows, so the command must turn the picture
    // before scaling it.
    auto r = run(six, ext, 90, ImageDimensions{150, 200});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*get_image_dimension(r->filePath), (ImageDimensions{150, 200}));
    // dist is the mean absolute difference per channel over the 150 x 200 pixels. The result must
    // be under 4 from the upright picture scaled and over 30 from the stored picture scaled
    // directly.
    const std::string distances = pil(
        "def dist(a, b):\n  a, b = a.convert('RGB'), b.convert('RGB')\n"
        "  return sum(abs(p - q) for x, y in zip(a.getdata(), b.getdata()) for p, q in zip(x, y)) / (3 * 150 * 200)\n"
        "src = Image.open('" +
        six.string() + "')\nout = Image.open('" + r->filePath +
        "')\n"
        "up = ImageOps.exif_transpose(src).resize((150, 200), Image.LANCZOS)\n"
        "squashed = src.resize((150, 200), Image.LANCZOS)\n"
        "print(int(dist(out, up) < 4), int(dist(out, squashed) > 30), end='')");
    EXPECT_EQ(distances, "1 1") << "close to the upright picture, far from the stored one squashed";
  }
}

TEST_F(CompressImage, ABackslashIsPartOfTheFileName) {
  const fs::path odd = src / "a\\b.jpg";
  fs::copy_file(photo_jpg(), odd);
  // On a POSIX file system the backslash is an ordinary character, so both the command and the
  // dimension reader must use the path as it stands.
  auto r = run(odd, "jpeg");
  ASSERT_TRUE(r) << r.error();
  check_result(*r, odd, "jpeg");
  EXPECT_EQ(*get_image_dimension(odd.string()), (ImageDimensions{160, 120}));
}

TEST_F(CompressImage, SixteenBitPngStaysSixteenBitInTiff) {
  // The cases cover grey, RGB, grey with alpha and RGBA, with mixed extension cases. check_result
  // is given the lower-cased extension, the form the result's name takes.
  const std::pair<int, std::string> cases[] = {{0, "tif"}, {2, "tiff"}, {4, "tiff"}, {6, "TIF"}};
  for (const auto& [colour_type, ext] : cases) {
    SCOPED_TRACE("colour type " + std::to_string(colour_type));
    fs::remove_all(cache);
    const fs::path png = src / ("deep" + std::to_string(colour_type) + ".png");
    deep_png(png, colour_type);
    // Quality 75 with a TIFF target: TIFF is lossless at any quality, so all 16 bits must survive.
    auto r = run(png, ext, 75);
    ASSERT_TRUE(r) << r.error();
    check_result(*r, png, unicode_lower(ext));
    EXPECT_EQ(imaging::detect_format(read_file(r->filePath)), OutputImageFormat::Tiff);
    EXPECT_NE(capture("tiffinfo " + quote(r->filePath)).find("Bits/Sample: 16"), std::string::npos);
    // libpng reads the source, ffmpeg the result: both as 16-bit RGBA.
    const std::vector<std::uint16_t> want = libpng_rgba16(png);
    const std::string got = rgba64(r->filePath);
    ASSERT_EQ(got.size(), want.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0) << "every 16-bit sample kept";
  }
}

}  // namespace
