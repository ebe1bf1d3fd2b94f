// The format table: every row's sniffer knows what its own encoder writes
// and nothing the others write, every extension names one format and the
// type the program's MIME table names for it, and the page's columns hold
// together.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/common/mime_types.hpp"
#include "lib/imaging/detect.hpp"
#include "lib/imaging/formats.hpp"

using namespace vorlin::imaging;

namespace {

Picture two_by_two() {
  Picture p;
  p.width = 2;
  p.height = 2;
  p.frames.push_back(Frame{{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}, 0});
  return p;
}

TEST(FormatTable, EachEncoderWritesWhatOnlyItsOwnSnifferKnows) {
  for (const ImageFormatInfo& row : image_formats()) {
    auto bytes = row.encode(two_by_two(), CompressionParameters{});
    ASSERT_TRUE(bytes) << row.name << ": " << bytes.error().text();
    EXPECT_EQ(detect_format(*bytes), row.format) << row.name;
    for (const ImageFormatInfo& other : image_formats())
      EXPECT_EQ(other.sniff(*bytes), &other == &row) << other.name << " on " << row.name;
    // What it wrote, it reads back at the size it wrote.
    auto back = row.decode(*bytes);
    ASSERT_TRUE(back) << row.name << ": " << back.error().text();
    EXPECT_EQ(back->width, 2u) << row.name;
    auto raster = row.decode_raster(*bytes);
    ASSERT_TRUE(raster) << row.name << ": " << raster.error();
    EXPECT_EQ(raster->height, 2u) << row.name;
  }
  EXPECT_EQ(detect_format(""), OutputImageFormat::Unknown);
  EXPECT_EQ(detect_format("BM6\0\0\0"), OutputImageFormat::Unknown);
}

TEST(FormatTable, EveryExtensionNamesOneFormat) {
  std::set<std::string_view> seen;
  for (const ImageFormatInfo& row : image_formats()) {
    EXPECT_EQ(format_info(row.format), &row);
    EXPECT_EQ(format_for_extension(row.name), &row) << row.name;
    for (std::string_view e : row.extensions) {
      EXPECT_TRUE(seen.insert(e).second) << e;
      EXPECT_EQ(format_for_extension(e), &row) << e;
      EXPECT_EQ(image_mime_type(e), row.mime) << e;
      // The page server and the asset generator name types from the common
      // table, which cannot read this one: the two must not drift apart.
      EXPECT_EQ(vorlin::mime_for_extension(e), row.mime) << e;
    }
    for (std::string_view e : row.read_extensions) {
      EXPECT_TRUE(seen.insert(e).second) << e;
      EXPECT_EQ(format_for_extension(e), nullptr) << e;
      EXPECT_EQ(format_for_file_extension(e), &row) << e;
    }
    for (std::string_view e : row.page_extensions) EXPECT_EQ(format_for_file_extension(e), &row) << e;
    EXPECT_TRUE(row.mime.starts_with("image/")) << row.name;
  }
  EXPECT_EQ(format_info(OutputImageFormat::Unknown), nullptr);
  EXPECT_EQ(image_mime_type("jpg"), "image/jpeg");
  EXPECT_EQ(image_mime_type("tif"), "image/tiff");
  EXPECT_EQ(image_mime_type("bmp"), "");
  EXPECT_EQ(format_for_extension("JPG"), nullptr);  // callers lower-case first
}

TEST(FormatTable, ThePageChoicesTakeEachPlaceOnceAndNameTheirFormat) {
  std::set<int> places;
  std::set<std::string_view> keys;
  for (const ImageFormatInfo& row : image_formats()) {
    EXPECT_FALSE(row.page_choices.empty()) << row.name;
    for (const PageChoice& c : row.page_choices) {
      EXPECT_TRUE(places.insert(c.order).second) << c.key;
      EXPECT_TRUE(keys.insert(c.key).second) << c.key;
      EXPECT_EQ(format_for_extension(c.extension), &row) << c.key;
    }
  }
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(*places.rbegin(), static_cast<int>(places.size()) - 1);
}

}  // namespace
