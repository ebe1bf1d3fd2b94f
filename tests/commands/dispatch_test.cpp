// Every command through the handler, with JSON argument text, the real
// ffmpeg and real files; answers compared as exact JSON text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/commands/dispatch.hpp"
#include "lib/sys/gpu/detection.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/standin_ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::commands {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using test::TempDir;

// A call that has been started; `get` waits for its one answer.
class Pending {
 public:
  // The future is taken at construction, because a promise hands out its future only once.
  Pending() : state_(std::make_shared<State>()), future_(state_->promise.get_future()) {}
  Resolver resolver() {
    // The resolver holds the shared State by value, so it stays valid after this Pending is moved
    // or destroyed.
    return [s = state_](Answer a) {
      // Every call is counted, but only the first one sets the promise, because a second set_value
      // on the promise would throw.
      if (s->count.fetch_add(1) == 0) s->promise.set_value(std::move(a));
    };
  }
  // A zero wait polls without blocking, which the tests use to check whether an answer came
  // synchronously.
  bool answered() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Answer get() {
    // A generous bound only so that a lost answer fails instead of hanging.
    if (future_.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the call was never answered";
      // Returns an error Answer in place of the real one, so the caller can finish and report.
      return Answer{false, "\"<no answer>\""};
    }
    // std::future::get works only once, so get may be called at most once for each Pending.
    Answer a = future_.get();
    // Only answers that arrived before this point are counted.
    EXPECT_EQ(state_->count.load(), 1) << "answered more than once";
    return a;
  }
  int count() const { return state_->count.load(); }

 private:
  struct State {
    std::promise<Answer> promise;
    std::atomic<int> count{0};
  };
  std::shared_ptr<State> state_;
  std::future<Answer> future_;
};

// The resolver is handed over before the command runs, so the answer is caught whether it comes
// before invoke_command returns or later.
Pending start(const app::AppHandlePtr& app, const std::string& name, const std::string& args) {
  Pending p;
  invoke_command(app, name, args, p.resolver());
  return p;
}

// Starts the call and waits for its answer.
Answer call(const app::AppHandlePtr& app, const std::string& name, const json& args) {
  return start(app, name, args.dump()).get();
}

// Success JSON is compared as given, so a case writes the exact text expected.
Answer ok(std::string text) { return Answer{true, std::move(text)}; }
// Failure cases are written as plain text and converted with error_text_to_json_value into the
// JSON the handler answers with.
Answer fail(std::string_view text) { return Answer{false, error_text_to_json_value(text)}; }

// The comparison is on exact text, so key order, spacing and escaping all count.
void expect_answer(const Answer& got, const Answer& want) {
  EXPECT_EQ(got.ok, want.ok) << got.json;
  EXPECT_EQ(got.json, want.json);
}

// -y lets a file be overwritten, and the ASSERT returns only from this helper on a non-zero exit.
void run_ffmpeg(const std::string& args) {
  const std::string cmd = std::string(VORLIN_SYSTEM_FFMPEG) + " -loglevel error -y " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The keys of a JSON object in the order they were written.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  const auto object = nlohmann::ordered_json::parse(text);
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Members start in declaration order, so data_ exists before home_ points the data home at it.
// Each test gets fresh folders and a fresh app.
class Dispatch : public ::testing::Test {
 protected:
  // Every app in these tests gets a window named main before any call is made.
  void SetUp() override {
    // The commands' output is expected in this assets folder under the data home.
    assets_ = data_.path() / "com.vorlintashmer.app" / "assets";
    fsys::create_directories(assets_);
    app_->add_window("main");
  }

  // The shared media folder is removed once, after the suite's last test.
  static void TearDownTestSuite() {
    delete clip_;
    clip_ = nullptr;
  }
  // Media made with ffmpeg on first use, once per test program.
  static std::string media(const std::string& name) {
    // Each recipe is an ffmpeg input spec; the output path is added after it.
    static const std::map<std::string, std::string> recipes = {
        {"clip.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -t 1 -pix_fmt yuv420p"},
        // The thumbnail is the frame at one second, so this clip runs longer.
        {"clip2.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -pix_fmt yuv420p"},
        {"tone.wav", "-f lavfi -i sine=d=1"},
        {"img.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1"},
        {"img.jpg", "-f lavfi -i testsrc2=size=32x16 -frames:v 1"},
    };
    // The folder is created on first use and kept for the whole suite, so each file is generated
    // at most once.
    if (!clip_) clip_ = new TempDir();
    const auto p = clip_->path() / name;
    // recipes.at throws for any name not listed.
    if (!fsys::exists(p)) run_ffmpeg(recipes.at(name) + " " + p.string());
    return p.string();
  }

  TempDir data_;
  test::ScopedDataHome home_{data_.path()};
  TempDir work_;
  fsys::path assets_;
  std::shared_ptr<app::InProcessApp> app_ = std::make_shared<app::InProcessApp>();
  static TempDir* clip_;
};
// The static is null until media first needs the folder.
TempDir* Dispatch::clip_ = nullptr;

// ---- names ----------------------------------------------------------------

TEST_F(Dispatch, TheTwelveNames) {
  // The list is compared in order, so command_names must return exactly this sequence.
  const std::vector<std::string_view> want = {"move_file",
                                              "delete_file",
                                              "delete_cache",
                                              "compress_video",
                                              "get_video_info",
                                              "compress_image",
                                              "create_directory",
                                              "get_file_metadata",
                                              "get_image_dimension",
                                              "generate_video_thumbnail",
                                              "show_item_in_file_manager",
                                              "get_available_video_encoders"};
  EXPECT_EQ(command_names(), want);
}

TEST_F(Dispatch, UnknownOrMiscasedNamesAreNotFound) {
  // Case, stray spaces, hyphens, the empty name, prefixes, suffixes and plugin-style names must
  // all miss.
  for (const std::string name : {"Move_file", "move_file ", " move_file", "MOVE_FILE", "move-file", "", "compress",
                                 "compress_videos", "get_video_inf0", "plugin:fs|read_dir"}) {
    // The arguments are valid for move_file, so only the name decides the outcome.
    Invocation inv{name, parse_args_text(R"J({"from":"a","to":"b"})J"), nullptr};
    int calls = 0;
    inv.resolve = [&calls](Answer) { ++calls; };
    EXPECT_FALSE(command_invoke_handler(app_, inv)) << name;
    // Not handled means not touched.
    EXPECT_EQ(inv.name, name);
    EXPECT_TRUE(static_cast<bool>(inv.resolve));
    EXPECT_EQ(calls, 0);

    // When invoke_command finds no command, it still answers with a "not found" failure.
    expect_answer(start(app_, name, "{}").get(), fail("Command " + name + " not found"));
  }
}

// ---- refusals through the handler ------------------------------------------

TEST_F(Dispatch, RefusalsNameTheKeyAndTheCommand) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // The cases cover a missing key, a wrong type, a wrong key name or casing, null arguments, a
  // value out of range and a tuple of the wrong length, one command at a time.
  const Case cases[] = {
      {"move_file", "{}", "invalid args `from` for command `move_file`: command move_file missing required key from"},
      {"move_file", R"J({"from":"a"})J",
       "invalid args `to` for command `move_file`: command move_file missing required key to"},
      {"move_file", R"J({"from":5,"to":"b"})J",
       "invalid args `from` for command `move_file`: invalid type: integer `5`, expected a string"},
      {"delete_file", R"J({"path":false})J",
       "invalid args `path` for command `delete_file`: invalid type: boolean `false`, expected a string"},
      {"create_directory", R"J({"dir":"x"})J",
       "invalid args `path` for command `create_directory`: command create_directory missing required key path"},
      {"get_file_metadata", R"J({"filePath":["a"]})J",
       "invalid args `filePath` for command `get_file_metadata`: invalid type: sequence, expected a string"},
      {"get_video_info", R"J({"videopath":"a"})J",
       "invalid args `videoPath` for command `get_video_info`: command get_video_info missing required key videoPath"},
      {"generate_video_thumbnail", R"J({"videoPath":1.5})J",
       "invalid args `videoPath` for command `generate_video_thumbnail`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"get_image_dimension", "null",
       "invalid args `imagePath` for command `get_image_dimension`: command get_image_dimension missing required key "
       "imagePath"},
      {"compress_image", R"J({"imagePath":"a.png","convertToExtension":"jpg","quality":300})J",
       "invalid args `quality` for command `compress_image`: invalid value: integer `300`, expected u8"},
      {"compress_video",
       R"J({"videoPath":"a.mp4","convertToExtension":"mp4","presetName":"ironclad","preferredEncoder":"auto",
           "videoId":"v","shouldMuteVideo":false,"quality":101,"dimensions":[640],"fps":"30","transformsHistory":[]})J",
       "invalid args `dimensions` for command `compress_video`: invalid length 1, expected a tuple of size 2"},
      {"compress_video", R"J({"quality":"high"})J",
       "invalid args `videoPath` for command `compress_video`: command compress_video missing required key videoPath"},
      {"show_item_in_file_manager", "{}",
       "invalid args `path` for command `show_item_in_file_manager`: command show_item_in_file_manager missing "
       "required key path"},
  };
  for (const auto& c : cases) {
    // Adds the command and its arguments to any failure message.
    SCOPED_TRACE(c.name + std::string(" ") + c.args);
    expect_answer(start(app_, c.name, c.args).get(), fail(c.text));
  }
}

TEST_F(Dispatch, ARefusedCallDoesNotRunTheBody) {
  const auto src = work_ / "keep.txt";
  test::write_file(src, "x");
  // `to` has the wrong type: nothing is moved or deleted.
  auto a = call(app_, "move_file", json{{"from", src.string()}, {"to", 3}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(fsys::exists(src));
}

TEST_F(Dispatch, BytePayloadIsRefusedByKey) {
  Pending p;
  // The handler takes the call, and the refusal comes at the first key read, filePath.
  Invocation inv{"get_file_metadata", ParsedArgs{RawBytes{0x7b, 0x7d}, std::nullopt}, p.resolver()};
  ASSERT_TRUE(command_invoke_handler(app_, inv));
  expect_answer(p.get(), fail("invalid args `filePath` for command `get_file_metadata`: command get_file_metadata "
                              "expected a value for key filePath but the IPC call used a bytes payload"));
}

// ---- file services ---------------------------------------------------------

TEST_F(Dispatch, MoveFileReplacesAnExistingTarget) {
  const auto from = work_ / "result.mp4", to = work_ / "saved.mp4";
  test::write_file(from, "new bytes");
  test::write_file(to, "old");
  // A successful move answers with JSON null and overwrites the existing target.
  expect_answer(call(app_, "move_file", json{{"from", from.string()}, {"to", to.string()}}), ok("null"));
  EXPECT_FALSE(fsys::exists(from));
  EXPECT_EQ(test::read_file(to), "new bytes");
}

TEST_F(Dispatch, MoveFileOfAMissingSourceCreatesNothing) {
  const auto to = work_ / "never.mp4";
  // The OS error text, with its number, is passed through, and no target file appears.
  expect_answer(call(app_, "move_file", json{{"from", (work_ / "gone.mp4").string()}, {"to", to.string()}}),
                fail("No such file or directory (os error 2)"));
  EXPECT_FALSE(fsys::exists(to));
}

TEST_F(Dispatch, DeleteFile) {
  const auto p = work_ / "x.bin";
  test::write_file(p, "x");
  expect_answer(call(app_, "delete_file", json{{"path", p.string()}}), ok("null"));
  EXPECT_FALSE(fsys::exists(p));
  // A second delete of the same file fails with the OS error text.
  expect_answer(call(app_, "delete_file", json{{"path", p.string()}}), fail("No such file or directory (os error 2)"));
}

TEST_F(Dispatch, CreateDirectoryNestedAndExisting) {
  const auto nested = work_ / "a" / "b" / "Vorlintashmer Output";
  expect_answer(call(app_, "create_directory", json{{"path", nested.string()}}), ok("null"));
  EXPECT_TRUE(fsys::is_directory(nested));
  // Creating a folder that already exists still succeeds.
  expect_answer(call(app_, "create_directory", json{{"path", nested.string()}}), ok("null"));
}

TEST_F(Dispatch, FileMetadataNamesTheContentsTypeAndEscapesTheName) {
  // JPEG bytes under a name that says PNG, with quotes and Cyrillic in it.
  const auto p = work_ / "Фото \"1\".PNG";
  // The MIME type comes from the file's contents, while the extension is taken from the name with
  // its case kept.
  fsys::copy_file(media("img.jpg"), p);
  const auto size = fsys::file_size(p);
  const std::string dir = work_.path().string();
  // Quotes are escaped, while the Cyrillic stays as raw UTF-8 in the answer.
  expect_answer(call(app_, "get_file_metadata", json{{"filePath", p.string()}}),
                ok("{\"path\":\"" + dir +
                   "/Фото \\\"1\\\".PNG\",\"fileName\":\"Фото \\\"1\\\".PNG\","
                   "\"mimeType\":\"image/jpeg\",\"extension\":\"PNG\",\"size\":" +
                   std::to_string(size) + "}"));
}

TEST_F(Dispatch, FileMetadataOfAMissingFile) {
  expect_answer(call(app_, "get_file_metadata", json{{"filePath", (work_ / "none.txt").string()}}),
                fail("File does not exist in the given path."));
}

TEST_F(Dispatch, FileMetadataSizeAboveFourGiB) {
  const auto p = work_ / "big.bin";
  test::write_file(p, "");
  // 5 << 30 is 5368709120, which is more than 2^32 (4294967296), so a size cut to 32 bits would
  // fail the check below.
  fsys::resize_file(p, 5ULL << 30);  // sparse: no disk space used
  const auto a = call(app_, "get_file_metadata", json{{"filePath", p.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  // Only the size is checked, because the rest of the answer depends on the temporary path.
  EXPECT_NE(a.json.find(",\"size\":5368709120}"), std::string::npos) << a.json;
}

TEST_F(Dispatch, ShowItemAnswersBeforeTheHandlerReturns) {
  Pending p;
  Invocation inv{"show_item_in_file_manager", parse_args_text(json{{"path", (work_ / "a b.mp4").string()}}.dump()),
                 p.resolver()};
  ASSERT_TRUE(command_invoke_handler(app_, inv));
  // Answered on this thread, at once: null, or the text of a failed start
  // where this machine has no file manager.
  ASSERT_TRUE(p.answered());
  const Answer a = p.get();
  if (a.ok)
    EXPECT_EQ(a.json, "null");
  else
    EXPECT_TRUE(json::parse(a.json).is_string()) << a.json;
}

// ---- video and image commands ----------------------------------------------

TEST_F(Dispatch, GetVideoInfo) {
  // The duration is text in hours, minutes, seconds and hundredths, and fps is a number with a
  // fractional part.
  expect_answer(call(app_, "get_video_info", json{{"videoPath", media("clip.mp4")}}),
                ok(R"J({"duration":"00:00:01.00","dimensions":[320,240],"fps":30.0})J"));
  // Sound alone: no picture, so no size and no frame rate.
  expect_answer(call(app_, "get_video_info", json{{"videoPath", media("tone.wav")}}),
                ok(R"J({"duration":"00:00:01.00","dimensions":null,"fps":null})J"));
  // The exact text for a missing file is checked here.
  expect_answer(call(app_, "get_video_info", json{{"videoPath", (work_ / "none.mp4").string()}}),
                fail("File does not exist in given path."));
}

TEST_F(Dispatch, GenerateVideoThumbnail) {
  const auto a = call(app_, "generate_video_thumbnail", json{{"videoPath", media("clip2.mp4")}});
  ASSERT_TRUE(a.ok) << a.json;
  // The id names both the file and the answer, and must be 21 characters long.
  const std::string id = json::parse(a.json).at("id");
  EXPECT_EQ(id.size(), 21u);
  const std::string path = (assets_ / (id + ".jpg")).string();
  // The answer's keys come in the order id, fileName, filePath.
  expect_answer(a, ok("{\"id\":\"" + id + "\",\"fileName\":\"" + id + ".jpg\",\"filePath\":\"" + path + "\"}"));
  EXPECT_TRUE(fsys::exists(path));
}

TEST_F(Dispatch, CompressVideo) {
  const auto a = call(app_, "compress_video",
                      json{{"videoPath", media("clip.mp4")},
                           {"convertToExtension", "mp4"},
                           {"presetName", "thunderbolt"},
                           {"preferredEncoder", "cpu"},
                           {"videoId", "job-1"},
                           {"shouldMuteVideo", true},
                           {"quality", 101},
                           {"dimensions", {160, 120}},
                           {"fps", "15"},
                           {"transformsHistory", json::array({{{"type", "rotate"}, {"value", 90}}})}});
  const std::string path = (assets_ / "job-1.mp4").string();
  // The output is named after videoId and placed in assets; with the cpu encoder requested there
  // is no fallback and the reason is null.
  expect_answer(a, ok("{\"fileName\":\"job-1.mp4\",\"filePath\":\"" + path +
                      "\",\"actualEncoder\":\"cpu\",\"actualEncoderLabel\":\"CPU (libx264)\","
                      "\"didFallbackToCpu\":false,\"fallbackReason\":null}"));
  // 1024 bytes is only a floor, showing that a real video was written.
  EXPECT_GE(fsys::file_size(path), 1024u);
  // The job's progress went out as events while it ran.
  bool progress = false;
  for (const auto& e : app_->emitted()) progress |= e.name == "VideoCompressionProgress";
  EXPECT_TRUE(progress);
}

TEST_F(Dispatch, CompressVideoFailsWithItsOwnText) {
  // The arguments are valid, so the failure comes from the command itself and not from the
  // argument reader.
  expect_answer(call(app_, "compress_video",
                     json{{"videoPath", media("clip.mp4")},
                          {"convertToExtension", "exe"},
                          {"shouldMuteVideo", false},
                          {"quality", 101}}),
                fail("Invalid convert to extension."));
}

TEST_F(Dispatch, CompressImageAndItsNullQuality) {
  // A null quality and a set quality must both succeed and give the same shape of answer.
  for (const json& quality : {json(nullptr), json(60)}) {
    const auto a = call(app_, "compress_image",
                        json{{"imagePath", media("img.png")}, {"convertToExtension", "webp"}, {"quality", quality}});
    ASSERT_TRUE(a.ok) << a.json;
    // The key order of the answer is part of its contract.
    EXPECT_EQ(keys_of(a.json), (std::vector<std::string>{"fileName", "filePath", "originalSize", "compressedSize"}));
    const auto r = json::parse(a.json);
    const std::string path = r.at("filePath");
    EXPECT_EQ(fsys::path(path).parent_path(), assets_);
    EXPECT_EQ(r.at("fileName").get<std::string>(), fsys::path(path).filename().string());
    EXPECT_EQ(r.at("originalSize").get<std::uint64_t>(), fsys::file_size(media("img.png")));
    EXPECT_EQ(r.at("compressedSize").get<std::uint64_t>(), fsys::file_size(path));
  }
}

TEST_F(Dispatch, GetImageDimension) {
  // Each answer is [width, height] as the file was generated: 64x48 for the PNG and 32x16 for the
  // JPEG.
  expect_answer(call(app_, "get_image_dimension", json{{"imagePath", media("img.png")}}), ok("[64,48]"));
  expect_answer(call(app_, "get_image_dimension", json{{"imagePath", media("img.jpg")}}), ok("[32,16]"));
}

TEST_F(Dispatch, DeleteCacheEmptiesTheCacheFolder) {
  test::write_file(assets_ / "old.jpg", "x");
  fsys::create_directories(assets_ / "sub");
  test::write_file(assets_ / "sub" / "kept.txt", "x");
  expect_answer(call(app_, "delete_cache", json::object()), ok("null"));
  EXPECT_FALSE(fsys::exists(assets_ / "old.jpg"));
  // Only top-level files go, and a subfolder's contents are kept.
  EXPECT_TRUE(fsys::exists(assets_ / "sub" / "kept.txt"));
}

TEST_F(Dispatch, AvailableEncodersAnswerTheList) {
  // A stand-in decides which hardware encoders "work", so the list does not
  // depend on this machine.
  gpu::detail::reset_encoder_caches_for_tests();
  {
    test::StandinFfmpeg f;
    // With all three hardware encoders failing, only cpu is listed.
    for (const char* hw : {"h264_nvenc", "h264_amf", "h264_qsv"}) f.set(hw, test::StandinMode::Fail);
    f.app()->add_window("main");
    expect_answer(call(f.app(), "get_available_video_encoders", json::object()),
                  ok(R"J([{"id":"cpu","label":"CPU (libx264)","isHardware":false}])J"));
  }
  gpu::detail::reset_encoder_caches_for_tests();
  {
    test::StandinFfmpeg f;
    for (const char* hw : {"h264_nvenc", "h264_qsv"}) f.set(hw, test::StandinMode::Fail);
    // When only AMF works, it is listed after cpu with its own label.
    f.set("h264_amf", test::StandinMode::Ok);
    f.app()->add_window("main");
    expect_answer(call(f.app(), "get_available_video_encoders", json::object()),
                  ok(R"J([{"id":"cpu","label":"CPU (libx264)","isHardware":false},)J"
                     R"J({"id":"h264_amf","label":"AMD AMF (GPU)","isHardware":true}])J"));
  }
  gpu::detail::reset_encoder_caches_for_tests();
}

// ---- calls running side by side --------------------------------------------

TEST_F(Dispatch, CallsStartedTogetherAreAnsweredIndependently) {
  const auto a = work_ / "a.txt", b = work_ / "b.bin";
  test::write_file(a, "hello");
  test::write_file(b, std::string(300, '\0'));
  // All three calls are started before any answer is awaited.
  auto pa = start(app_, "get_file_metadata", json{{"filePath", a.string()}}.dump());
  auto pb = start(app_, "get_file_metadata", json{{"filePath", b.string()}}.dump());
  auto pc = start(app_, "get_file_metadata", json{{"filePath", (work_ / "c").string()}}.dump());
  const auto ra = pa.get(), rb = pb.get(), rc = pc.get();
  ASSERT_TRUE(ra.ok && rb.ok) << ra.json << rb.json;
  EXPECT_EQ(json::parse(ra.json).at("fileName"), "a.txt");
  EXPECT_EQ(json::parse(ra.json).at("size"), 5);
  EXPECT_EQ(json::parse(rb.json).at("fileName"), "b.bin");
  EXPECT_EQ(json::parse(rb.json).at("size"), 300);
  // The missing file fails alone, without touching the other two answers.
  expect_answer(rc, fail("File does not exist in the given path."));
}

TEST_F(Dispatch, ARunningCompressionDoesNotHoldUpOtherCalls) {
  // The ffmpeg of this app holds any job on a file named "gated" until the
  // gate file appears, and says so by creating "waiting".
  TempDir bin;
  const auto gate = bin / "gate", waiting = bin / "waiting";
  const auto program = bin / "vorlintashmer_ffmpeg";
  // The script looks at every argument; if any contains "gated", it creates the waiting file and
  // polls for the gate every 0.05 seconds. Then it runs the system ffmpeg with the same arguments.
  test::write_file(program,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do case \"$a\" in *gated*)\n"
                   "  : > '" +
                       waiting.string() +
                       "'\n"
                       "  while [ ! -e '" +
                       gate.string() +
                       "' ]; do sleep 0.05; done;;\n"
                       "esac; done\n"
                       "exec '" VORLIN_SYSTEM_FFMPEG "' \"$@\"\n");
  // owner_all makes the script executable.
  fsys::permissions(program, fsys::perms::owner_all);
  // Whatever happens below, the held ffmpeg is let go in the end.
  struct OpenGate {
    fsys::path gate;
    ~OpenGate() { test::write_file(gate, ""); }
  } open_gate{gate};
  auto app = std::make_shared<app::InProcessApp>(bin.path());
  app->add_window("main");
  const auto input = work_ / "gated.mp4";
  fsys::copy_file(media("clip.mp4"), input);

  auto job = start(app, "compress_video",
                   json{{"videoPath", input.string()},
                        {"convertToExtension", "mp4"},
                        {"videoId", "long"},
                        {"shouldMuteVideo", false},
                        {"quality", 101}}
                       .dump());
  // 2400 polls of 50 ms is at most 120 seconds, and the loop stops early once ffmpeg is waiting or
  // the job has answered.
  for (int i = 0; i < 2400 && !fsys::exists(waiting) && !job.answered(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fsys::exists(waiting)) << "the job never started ffmpeg";

  const auto a = work_ / "a.txt";
  test::write_file(a, "hello");
  // The metadata call must finish while the compression is still held.
  const auto meta = start(app, "get_file_metadata", json{{"filePath", a.string()}}.dump()).get();
  EXPECT_TRUE(meta.ok) << meta.json;
  EXPECT_FALSE(job.answered()) << "the compression should still be held";

  // Opening the gate lets ffmpeg run, and the job then answers with the file named after its
  // videoId.
  test::write_file(gate, "");
  const auto done = job.get();
  EXPECT_TRUE(done.ok) << done.json;
  EXPECT_EQ(json::parse(done.json).at("fileName"), "long.mp4");
}

}  // namespace
}  // namespace vorlin::commands
