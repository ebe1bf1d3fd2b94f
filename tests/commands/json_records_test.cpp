// The exact JSON text of every record.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/commands/json_records.hpp"

namespace vorlin::commands {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", R"J("plain")J"},
      {"say \"hi\"", R"J("say \"hi\"")J"},
      {"C:\\Users\\me\\a.mp4", R"J("C:\\Users\\me\\a.mp4")J"},
      {"a/b/c", R"J("a/b/c")J"},
      {"\b\f\n\r\t", R"J("\b\f\n\r\t")J"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x0b\x1b", R"J("\u000b\u001b")J"},
      {"Видео ёж.mp4", "\"Видео ёж.mp4\""},
      {"日本語 🎬", "\"日本語 🎬\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

// The byte 0xff cannot start any UTF-8 sequence, so it becomes U+FFFD (bytes EF BF BD) while the
// letters around it are kept.
TEST(JsonString, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(json_string("a\xff"
                        "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// Each float is written as the shortest text that reads back to the same value. Whole numbers in
// plain decimal form get .0 added.
TEST(F32, ShortestFormWithPointZeroOnWholeNumbers) {
  struct Case {
    float in;
    std::string out;
  };
  const Case cases[] = {
      {30.0f, "30.0"},
      {0.0f, "0.0"},
      {29.97f, "29.97"},
      {23.976f, "23.976"},
      {59.94f, "59.94"},
      {0.1f, "0.1"},
      {30000.0f / 1001.0f, "29.97003"},
      {1e30f, "1e30"},
      {1e-7f, "1e-7"},
      {-2.5f, "-2.5"},
      {16777216.0f, "16777216.0"},
      // Plain decimals up to below 1e13 and down to 1e-6, exponents outside.
      {100000.0f, "100000.0"},
      {1e10f, "10000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {0.00001f, "0.00001"},
      {1.5e-6f, "0.0000015"},
      {1.5e-7f, "1.5e-7"},
      {-0.0f, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_to_json(c.in), c.out) << c.in;
  // Every text reads back as the same float.
  for (const auto& c : cases) EXPECT_EQ(std::strtof(f32_to_json(c.in).c_str(), nullptr), c.in);
}

// NaN and both infinities have no JSON number form, so each of them is written as null.
TEST(F32, NotFiniteIsNull) {
  EXPECT_EQ(f32_to_json(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(f32_to_json(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f32_to_json(-std::numeric_limits<float>::infinity()), "null");
}

// Paths and names are escaped like any other string. The size is an unsigned 64-bit value printed
// in full, up to 18446744073709551615 (2^64−1).
TEST(Records, FileMetadata) {
  FileMetadata m{"C:\\Videos\\my \"clip\".MP4", "my \"clip\".MP4", "video/mp4", "MP4", 5'000'000'000ULL};
  EXPECT_EQ(file_metadata_to_json(m),
            R"J({"path":"C:\\Videos\\my \"clip\".MP4","fileName":"my \"clip\".MP4","mimeType":"video/mp4",)J"
            R"J("extension":"MP4","size":5000000000})J");
  // An empty mime type and an empty extension stay as empty strings rather than becoming null.
  FileMetadata unknown{"/t/x", "x", "", "", 0};
  EXPECT_EQ(file_metadata_to_json(unknown),
            R"J({"path":"/t/x","fileName":"x","mimeType":"","extension":"","size":0})J");
  FileMetadata max{"p", "n", "m", "e", std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(file_metadata_to_json(max),
            R"J({"path":"p","fileName":"n","mimeType":"m","extension":"e","size":18446744073709551615})J");
}

TEST(Records, VideoThumbnail) {
  VideoThumbnail t{"V1StGXR8_Z5jdHi6B-myT", "V1StGXR8_Z5jdHi6B-myT.jpg", "/home/u/.local/share/a/assets/V1.jpg"};
  EXPECT_EQ(video_thumbnail_to_json(t), R"J({"id":"V1StGXR8_Z5jdHi6B-myT","fileName":"V1StGXR8_Z5jdHi6B-myT.jpg",)J"
                                        R"J("filePath":"/home/u/.local/share/a/assets/V1.jpg"})J");
}

TEST(Records, ImageCompressionResult) {
  // 4294967296 is 2^32, one past the 32-bit range, so originalSize must print from a wider type
  // without wrapping.
  ImageCompressionResult r{"Фото.webp", "/tmp/Фото.webp", 4'294'967'296ULL, 12};
  EXPECT_EQ(image_compression_result_to_json(r),
            "{\"fileName\":\"Фото.webp\",\"filePath\":\"/tmp/Фото.webp\",\"originalSize\":4294967296,"
            "\"compressedSize\":12}");
}

// An absent fallback reason is written as null. A present one is escaped, so its newline and tab
// become \n and \t.
TEST(Records, VideoCompressionResultWithAndWithoutReason) {
  VideoCompressionResult r{"batch-3.mp4", "C:\\a\\batch-3.mp4", "cpu", "CPU (libx264)", false, std::nullopt};
  EXPECT_EQ(video_compression_result_to_json(r),
            R"J({"fileName":"batch-3.mp4","filePath":"C:\\a\\batch-3.mp4","actualEncoder":"cpu",)J"
            R"J("actualEncoderLabel":"CPU (libx264)","didFallbackToCpu":false,"fallbackReason":null})J");
  r.didFallbackToCpu = true;
  r.fallbackReason = "line1\nline2\t\"x\"";
  EXPECT_EQ(
      video_compression_result_to_json(r),
      R"J({"fileName":"batch-3.mp4","filePath":"C:\\a\\batch-3.mp4","actualEncoder":"cpu",)J"
      R"J("actualEncoderLabel":"CPU (libx264)","didFallbackToCpu":true,"fallbackReason":"line1\nline2\t\"x\""})J");
}

// Each optional field is null when it is empty. fps goes through the float rules, so 30 prints as
// 30.0 and NaN prints as null.
TEST(Records, VideoInfo) {
  EXPECT_EQ(video_info_to_json(VideoInfo{"00:01:02.50", ImageDimensions{1920, 1080}, std::nullopt}),
            R"J({"duration":"00:01:02.50","dimensions":[1920,1080],"fps":null})J");
  EXPECT_EQ(video_info_to_json(VideoInfo{std::nullopt, std::nullopt, std::nullopt}),
            R"J({"duration":null,"dimensions":null,"fps":null})J");
  EXPECT_EQ(video_info_to_json(VideoInfo{"00:00:05.00", ImageDimensions{320, 240}, 30.0f}),
            R"J({"duration":"00:00:05.00","dimensions":[320,240],"fps":30.0})J");
  EXPECT_EQ(video_info_to_json(VideoInfo{"x", std::nullopt, std::numeric_limits<float>::quiet_NaN()}),
            R"J({"duration":"x","dimensions":null,"fps":null})J");
  EXPECT_EQ(video_info_to_json(VideoInfo{"x", std::nullopt, 29.97f}),
            R"J({"duration":"x","dimensions":null,"fps":29.97})J");
}

// A list is written as its objects joined by commas in input order, and an empty list is [].
TEST(Records, EncoderInfoAndLists) {
  EncoderInfo cpu{"cpu", "CPU (libx264)", false};
  EncoderInfo nv{"h264_nvenc", "NVIDIA NVENC", true};
  EXPECT_EQ(encoder_info_to_json(nv), R"J({"id":"h264_nvenc","label":"NVIDIA NVENC","isHardware":true})J");
  EXPECT_EQ(encoder_list_to_json({}), "[]");
  EXPECT_EQ(encoder_list_to_json({cpu}), R"J([{"id":"cpu","label":"CPU (libx264)","isHardware":false}])J");
  EXPECT_EQ(encoder_list_to_json({cpu, nv}), R"J([{"id":"cpu","label":"CPU (libx264)","isHardware":false},)J"
                                             R"J({"id":"h264_nvenc","label":"NVIDIA NVENC","isHardware":true}])J");
}

TEST(Records, ImageDimensionsAndErrors) {
  EXPECT_EQ(image_dimensions_to_json(ImageDimensions{640, 480}), "[640,480]");
  // 4294967295 is the largest 32-bit unsigned value, so dimensions are printed as unsigned
  // numbers.
  EXPECT_EQ(image_dimensions_to_json(ImageDimensions{4294967295u, 0}), "[4294967295,0]");
  EXPECT_EQ(error_text_to_json_value("CANCELLED"), "\"CANCELLED\"");
  EXPECT_EQ(error_text_to_json_value("No such file or directory (os error 2)"),
            "\"No such file or directory (os error 2)\"");
  EXPECT_EQ(kNullJson, "null");
}

}  // namespace
}  // namespace vorlin::commands
