// Reading arguments out of the call's JSON: values, absent optionals and
// the refusal texts, straight from the reader.

#include <gtest/gtest.h>

#include "lib/commands/args.hpp"
#include "lib/commands/dispatch.hpp"

namespace vorlin::commands {
namespace {

// Passes the parse error to Args rather than failing here, so a broken text is reported only when
// a key is read.
Args args_of(const std::string& command, std::string_view text) {
  auto parsed = parse_args_text(text);
  return Args(command, std::move(parsed.payload), std::move(parsed.parse_error));
}

// Each value sits at its boundary: 65535 is the largest quality a u16 takes, 4294967295 is the
// largest u32 dimension, and fps stays text.
TEST(Args, CompressVideoRequestReadsEveryKey) {
  auto a = args_of("compress_video", R"J({"videoPath":"C:\\v\\a.mov","convertToExtension":"webm",
      "presetName":"ironclad","preferredEncoder":"auto","videoId":"batch-2","shouldMuteVideo":true,
      "quality":65535,"dimensions":[4294967295,2],"fps":"29.97",
      "transformsHistory":[{"type":"rotate","value":-90},7,{"type":"crop"}]})J");
  auto r = read_compress_video_request(a);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->videoPath, "C:\\v\\a.mov");
  EXPECT_EQ(r->convertToExtension, "webm");
  EXPECT_EQ(r->presetName, "ironclad");
  EXPECT_EQ(r->preferredEncoder, "auto");
  EXPECT_EQ(r->videoId, "batch-2");
  EXPECT_TRUE(r->shouldMuteVideo);
  EXPECT_EQ(r->quality, 65535);
  // Dimensions compare as a two-element pair, so the order of width and height matters.
  EXPECT_EQ(r->dimensions, (ImageDimensions{4294967295u, 2}));
  EXPECT_EQ(r->fps, "29.97");
  ASSERT_TRUE(r->transformsHistory.has_value());
  // All three history entries are kept, including the bare 7 and the crop object that has no
  // value.
  ASSERT_EQ(r->transformsHistory->size(), 3u);
  // Entries travel as the page sent them, whatever their shape.
  EXPECT_EQ((*r->transformsHistory)[0].json, nlohmann::json::parse(R"J({"type":"rotate","value":-90})J"));
  EXPECT_EQ((*r->transformsHistory)[1].json, nlohmann::json(7));
}

// The first text leaves the optional keys out and the second sets them to null; both must read as
// absent.
TEST(Args, OptionalKeysMissingOrNullAreAbsent) {
  // A quality of 101 is accepted, so the reader checks only the u16 range and not a percentage.
  for (const char* text : {R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101})J",
                           R"J({"videoPath":"a","convertToExtension":"mp4","presetName":null,"preferredEncoder":null,
            "videoId":null,"shouldMuteVideo":false,"quality":101,"dimensions":null,"fps":null,
            "transformsHistory":null})J"}) {
    auto r = read_compress_video_request(args_of("compress_video", text));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->presetName);
    EXPECT_FALSE(r->preferredEncoder);
    EXPECT_FALSE(r->videoId);
    EXPECT_FALSE(r->dimensions);
    EXPECT_FALSE(r->fps);
    EXPECT_FALSE(r->transformsHistory);
  }
  // Present but empty is not absent.
  auto r = read_compress_video_request(
      args_of("compress_video",
              R"J({"videoPath":"","convertToExtension":"mp4","videoId":"","shouldMuteVideo":false,"quality":0,
          "transformsHistory":[]})J"));
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty string is still a present videoId, and an empty history is still a present list.
  EXPECT_EQ(r->videoId, "");
  ASSERT_TRUE(r->transformsHistory);
  EXPECT_TRUE(r->transformsHistory->empty());

  // For compress_image, quality and dimensions are both optional, whether left out or null.
  for (const char* text : {R"J({"imagePath":"a.png","convertToExtension":"png"})J",
                           R"J({"imagePath":"a.png","convertToExtension":"png","quality":null,"dimensions":null})J"}) {
    auto img = read_compress_image_request(args_of("compress_image", text));
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_FALSE(img->quality);
    EXPECT_FALSE(img->dimensions);
  }
  auto img = read_compress_image_request(args_of(
      "compress_image", R"J({"imagePath":"a.png","convertToExtension":"png","quality":255,"dimensions":[0,7]})J"));
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img->quality, 255);
  EXPECT_EQ(img->dimensions, (ImageDimensions{0, 7}));
}

// One expected refusal: the command, its argument text, and the exact error text.
struct RefusalCase {
  const char* command;
  const char* args;
  const char* text;
};

// Each text has the form "invalid args `key` for command `name`: detail". Since only the first
// failing key is reported, the cases also fix the reading order: videoPath before quality,
// presetName and convertToExtension before shouldMuteVideo, shouldMuteVideo before quality, and
// dimensions before fps.
TEST(Args, RefusalTexts) {
  const RefusalCase cases[] = {
      {"compress_video", "{}",
       "invalid args `videoPath` for command `compress_video`: command compress_video missing required key videoPath"},
      // The first failing key wins, even when later keys fail too.
      {"compress_video", R"J({"videoPath":1,"quality":"x"})J",
       "invalid args `videoPath` for command `compress_video`: invalid type: integer `1`, expected a string"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","presetName":3,"shouldMuteVideo":"no"})J",
       "invalid args `presetName` for command `compress_video`: invalid type: integer `3`, expected a string"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":"yes"})J",
       "invalid args `shouldMuteVideo` for command `compress_video`: invalid type: string \"yes\", expected a boolean"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","quality":50})J",
       "invalid args `shouldMuteVideo` for command `compress_video`: command compress_video missing required key "
       "shouldMuteVideo"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false})J",
       "invalid args `quality` for command `compress_video`: command compress_video missing required key quality"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":65536})J",
       "invalid args `quality` for command `compress_video`: invalid value: integer `65536`, expected u16"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":-1})J",
       "invalid args `quality` for command `compress_video`: invalid value: integer `-1`, expected u16"},
      {"compress_video", R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":50.0})J",
       "invalid args `quality` for command `compress_video`: invalid type: floating point `50.0`, expected u16"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"dimensions":[640],"fps":5})J",
       "invalid args `dimensions` for command `compress_video`: invalid length 1, expected a tuple of size 2"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"dimensions":[1,2,3]})J",
       "invalid args `dimensions` for command `compress_video`: invalid length 3, expected a tuple of size 2"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"dimensions":[640,-2]})J",
       "invalid args `dimensions` for command `compress_video`: invalid value: integer `-2`, expected u32"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"dimensions":{"w":1}})J",
       "invalid args `dimensions` for command `compress_video`: invalid type: map, expected a tuple of size 2"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"fps":30})J",
       "invalid args `fps` for command `compress_video`: invalid type: integer `30`, expected a string"},
      {"compress_video",
       R"J({"videoPath":"a","convertToExtension":"mp4","shouldMuteVideo":false,"quality":101,"transformsHistory":{}})J",
       "invalid args `transformsHistory` for command `compress_video`: invalid type: map, expected a sequence"},
      {"compress_image", R"J({"imagePath":"a.png","convertToExtension":"jpg","quality":300})J",
       "invalid args `quality` for command `compress_image`: invalid value: integer `300`, expected u8"},
      {"compress_image", R"J({"imagePath":"a.png","convertToExtension":"jpg","quality":true})J",
       "invalid args `quality` for command `compress_image`: invalid type: boolean `true`, expected u8"},
      {"compress_image", R"J({"imagePath":null,"convertToExtension":"jpg"})J",
       "invalid args `imagePath` for command `compress_image`: invalid type: null, expected a string"},
      {"compress_image", R"J({"imagePath":"a.png","convertToExtension":["jpg"]})J",
       "invalid args `convertToExtension` for command `compress_image`: invalid type: sequence, expected a string"},
      // An argument value that is not an object has no keys.
      {"compress_image", "[]",
       "invalid args `imagePath` for command `compress_image`: command compress_image missing required key imagePath"},
  };
  // Each case is expected to fail, so only the error text is compared.
  for (const auto& c : cases) {
    auto a = args_of(c.command, c.args);
    // Every command other than compress_video goes to the image reader.
    std::string got = std::string(c.command) == "compress_video" ? read_compress_video_request(a).error()
                                                                 : read_compress_image_request(a).error();
    EXPECT_EQ(got, c.text) << c.args;
  }
}

// A bytes payload fails every key read, the optional ones included, and each message names its
// key.
TEST(Args, BytesPayloadAndUnparsableText) {
  Args bytes("delete_file", RawBytes{1, 2, 3});
  EXPECT_EQ(bytes.text("path").error(),
            "invalid args `path` for command `delete_file`: command delete_file expected a value for key path but "
            "the IPC call used a bytes payload");
  EXPECT_EQ(bytes.opt_text("videoId").error(),
            "invalid args `videoId` for command `delete_file`: command delete_file expected a value for key videoId "
            "but the IPC call used a bytes payload");

  // The text is cut off after the colon, so the parse fails and the failure shows up on the first
  // key read.
  auto broken = args_of("delete_file", "{\"path\":");
  auto r = broken.text("path");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests the prefix only; the rest of the message comes from the JSON
  // parser.
  EXPECT_EQ(r.error().rfind("invalid args `path` for command `delete_file`: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace vorlin::commands

namespace vorlin::commands {
namespace {

// A command reads only the keys its table entry declares, so the page's
// generated argument keys are the keys really read.
TEST(Args, AnUndeclaredKeyIsRefusedOnceKeysAreDeclared) {
  // Once keys are declared, a key outside the list is refused even when the payload contains it.
  constexpr std::string_view keys[] = {"imagePath"};
  auto a = args_of("get_image_dimension", R"J({"imagePath":"/a.png","path":"/b.png"})J");
  a.declare_keys(keys);
  // A declared key still reads normally.
  EXPECT_EQ(a.text("imagePath").value(), "/a.png");
  auto r = a.text("path");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `get_image_dimension`: command get_image_dimension reads key path "
            "that its command table entry does not declare");

  // Every command of the table reads its whole request from declared keys.
  auto video = args_of("compress_video", R"J({"videoPath":"/v.mov","convertToExtension":"mp4",
      "presetName":null,"shouldMuteVideo":false,"quality":70})J");
  // command_keys gives the keys of the table entry; the reader succeeds, so every key it read for
  // this input was declared.
  video.declare_keys(command_keys("compress_video"));
  EXPECT_TRUE(read_compress_video_request(video).ok());
  auto image = args_of("compress_image", R"J({"imagePath":"/a.png","convertToExtension":"webp"})J");
  image.declare_keys(command_keys("compress_image"));
  EXPECT_TRUE(read_compress_image_request(image).ok());
}

}  // namespace
}  // namespace vorlin::commands
