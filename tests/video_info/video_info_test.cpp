/*
 * Checks the ffmpeg-backed video commands end to end: get_video_info and generate_video_thumbnail
 * run against an in-process app on clips that ffmpeg itself generates into a suite-wide temp
 * folder, and their answers are compared with what ffmpeg prints for the same file. Clips are made
 * on first request and reused by later tests, while the app and its "main" window are rebuilt for
 * each test, so a window destroyed in one test cannot affect the next. A FIFO with no writer keeps
 * ffmpeg running, so tests can check that a missing or closed window ends it and leaves no child
 * behind. A table-driven test feeds StreamSummaryScanner summary lines directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "fs/task_runner.hpp"
#include "lib/common/utf8.hpp"
#include "lib/ffmpeg/video_info.hpp"
#include "lib/ffmpeg/video_thumbnail.hpp"
#include "lib/log/log.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

using namespace vorlin;
using namespace std::chrono_literals;
namespace fsys = std::filesystem;

namespace {

fsys::path shipped_ffmpeg() {
  auto dir = platform::executable_dir();
  // When the executable's folder cannot be found, the bare name "ffmpeg" is handed to Command
  // instead of the shipped binary's path.
  return dir.ok() ? *dir / "vorlintashmer_ffmpeg" : fsys::path("ffmpeg");
}

// Runs ffmpeg with the arguments and answers its standard error.
std::string run_ffmpeg(const std::vector<std::string>& args, bool mustSucceed = true) {
  platform::Command c(shipped_ffmpeg());
  c.args(args);
  auto out = c.output();
  // A failure to start is reported and yields an empty string, so callers that search the text
  // then find nothing rather than crash.
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  if (!out.ok()) return {};
  // Passing false is for calls such as "-i FILE" with no output, which ffmpeg ends with a failing
  // status even though the summary on standard error is complete.
  if (mustSucceed) {
    EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
  }
  return out->stderr_bytes;
}

// True when this process has no child at all, running or unreaped.
bool no_children_left() {
  siginfo_t info{};
  // WNOHANG keeps this from blocking while a child runs, and WNOWAIT leaves any exited child
  // unreaped; only ECHILD, meaning no child of any kind exists, makes this true.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

class VideoCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folders live for the whole suite so generated clips are reused; they are heap pointers
    // because statics must be built here, after gtest starts.
    media_ = new test::TempDir();
    home_ = new test::TempDir();
    // The scoped data home is built over home_, and thumbnails land beneath it, as assets() and
    // the thumbnail tests show.
    data_ = new test::ScopedDataHome(home_->path());
    // The assets folder must exist beforehand, since directory_iterator throws on a missing folder
    // when AThumbnailIsAnsweredOnlyWithItsPicture counts its entries.
    fsys::create_directories(assets());
    test::write_file(media_->path() / "not-a-video.mp4", "this is only text\n");
    // Opening a FIFO without a writer blocks: an ffmpeg reading it runs until
    // something ends it.
    ASSERT_EQ(::mkfifo((media_->path() / "stalled.mkv").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() {
    // data_ goes first because it was built from home_'s path.
    delete data_;
    delete home_;
    delete media_;
  }

  void SetUp() override {
    // A fresh app and "main" window per test, so a test that destroys the window leaves the next
    // one unaffected.
    app_ = std::make_shared<app::InProcessApp>();
    window_ = app_->add_window("main");
  }

  // Each clip is made the first time a test of this process asks for it.
  static fsys::path media(const std::string& name) {
    const fsys::path p = media_->path() / name;
    // An existing file is reused, so the ffmpeg cost is paid once per process per clip.
    if (fsys::exists(p)) return p;
    const std::string testsrc = "testsrc2=size=320x240:rate=25:duration=2";
    std::vector<std::string> source;
    // The rate 30000/1001 gives about 29.97002997 fps, which FullHdClipAtNtscRate expects to come
    // back as 29.97.
    if (name == "hd.mp4")
      source = {"-f",       "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30000/1001:duration=0.5",
                "-c:v",     "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p"};
    else if (name == "tone.m4a")
      source = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"};
    else if (name == "latin1.mkv")
      source = {"-f", "lavfi", "-i", testsrc, "-c:v", "mpeg4", "-metadata", "title=caf\xe9 cr\xe8me"};
    else if (name == "small.mp4")
      source = {"-f", "lavfi", "-i", testsrc, "-c:v", "mpeg4"};
    else if (name == "landscape.mp4")
      source = {"-f",       "lavfi",   "-i",      "testsrc2=size=640x360:rate=25:duration=1.5",
                "-c:v",     "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p"};
    else if (name == "portrait-phone.mp4")
      // Stored as 640x360 with a quarter turn, as a phone held upright
      // records; the rotation only lands in the file on a stream copy.
      source = {"-i", media("landscape.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"};
    else
      return p;
    // The arguments end up as "-v error", the source options, the output path and "-y", so an
    // output left from an earlier run is overwritten.
    std::vector<std::string> args{"-v", "error"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {p.string(), "-y"});
    run_ffmpeg(args);
    return p;
  }
  static fsys::path assets() { return home_->path() / "com.vorlintashmer.app" / "assets"; }

  // Both helpers run the command against this test's app_ and answer its Result.
  Result<VideoInfo> info(const fsys::path& p) { return test::run_task(ffmpeg::get_video_info(app_, p.string())); }
  Result<VideoThumbnail> thumbnail(const fsys::path& p) {
    return test::run_task(ffmpeg::generate_video_thumbnail(app_, p.string()));
  }

  static test::TempDir* media_;
  static test::TempDir* home_;
  static test::ScopedDataHome* data_;
  std::shared_ptr<app::InProcessApp> app_;
  std::shared_ptr<app::InProcessWindow> window_;
};

test::TempDir* VideoCommands::media_ = nullptr;
test::TempDir* VideoCommands::home_ = nullptr;
test::ScopedDataHome* VideoCommands::data_ = nullptr;

}  // namespace

TEST_F(VideoCommands, FullHdClipAtNtscRate) {
  auto got = info(media("hd.mp4"));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->dimensions.has_value());
  EXPECT_EQ(*got->dimensions, (ImageDimensions{1920, 1080}));
  ASSERT_TRUE(got->fps.has_value());
  // An exact float compare: the command must round 30000/1001 to 29.97 rather than keep
  // 29.97002997.
  EXPECT_EQ(*got->fps, 29.97f);
  // The duration exactly as ffmpeg prints it.
  const std::string summary = run_ffmpeg({"-hide_banner", "-i", media("hd.mp4").string()}, false);
  // The offset 10 is the length of "Duration: "; for a line such as "Duration: 00:00:00.52,
  // start:" the substring up to the next comma is "00:00:00.52".
  const auto at = summary.find("Duration: ") + 10;
  ASSERT_TRUE(got->duration.has_value());
  EXPECT_EQ(*got->duration, summary.substr(at, summary.find(',', at) - at));
  // The clip lasts half a second, so the duration must begin with zero hours, minutes and seconds.
  EXPECT_EQ(got->duration->rfind("00:00:00.", 0), 0u) << *got->duration;
}

TEST_F(VideoCommands, RotatedVideoAnswersTheSizeItIsShownAt) {
  const fsys::path phone = media("portrait-phone.mp4");
  const std::string summary = run_ffmpeg({"-hide_banner", "-i", phone.string()}, false);
  // The stored frame is still 640x360 and the rotation rides in side data; both are asserted first
  // so a failure here blames the clip, not the command.
  ASSERT_NE(summary.find("640x360"), std::string::npos) << summary;
  ASSERT_NE(summary.find("displaymatrix: rotation of"), std::string::npos) << "the file must carry the rotation";
  auto got = info(phone);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->dimensions, (std::optional<ImageDimensions>{ImageDimensions{360, 640}}));
  EXPECT_EQ(got->fps, std::optional<float>(25.0f));
  ASSERT_TRUE(got->duration.has_value());
  EXPECT_EQ(got->duration->rfind("00:00:01.5", 0), 0u) << *got->duration;
  // What ffmpeg writes from it has that size too.
  const fsys::path still = media_->path() / "phone-still.png";
  // A frame ffmpeg decodes from the clip comes out upright at 360x640, the same size the command
  // reports.
  run_ffmpeg({"-v", "error", "-i", phone.string(), "-frames:v", "1", "-y", still.string()});
  const std::string probe = run_ffmpeg({"-hide_banner", "-i", still.string()}, false);
  EXPECT_NE(probe.find("360x640"), std::string::npos) << probe;

  // The same clip without rotation keeps its stored 640x360, so the swap comes only from the
  // rotation.
  auto plain = info(media("landscape.mp4"));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->dimensions, (std::optional<ImageDimensions>{ImageDimensions{640, 360}}));
}

TEST_F(VideoCommands, AudioOnlyFileHasDurationOnly) {
  auto got = info(media("tone.m4a"));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->duration.has_value());
  EXPECT_EQ(got->duration->rfind("00:00:01.0", 0), 0u) << *got->duration;
  // An audio-only file gives a duration but neither a size nor a rate.
  EXPECT_FALSE(got->dimensions.has_value());
  EXPECT_FALSE(got->fps.has_value());
}

TEST_F(VideoCommands, LatinOneTitleDoesNotHideTheStreamLines) {
  const std::string summary = run_ffmpeg({"-hide_banner", "-i", media("latin1.mkv").string()}, false);
  // The title's bytes are not valid UTF-8 and come before the Duration line, so the command must
  // parse past them to reach the stream values asserted below.
  ASSERT_FALSE(utf8::is_valid(summary.substr(0, summary.find("Duration: "))))
      << "the title must reach the summary as Latin-1 bytes before the stream lines";
  auto got = info(media("latin1.mkv"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->duration, std::optional<std::string>("00:00:02.00"));
  EXPECT_EQ(got->dimensions, (std::optional<ImageDimensions>{ImageDimensions{320, 240}}));
  EXPECT_EQ(got->fps, std::optional<float>(25.0f));
}

TEST_F(VideoCommands, UnreadableInputsAnswerNulls) {
  // Both a text file named .mp4 and a directory are accepted as inputs and answer success with all
  // three values empty.
  for (const fsys::path& p : {media("not-a-video.mp4"), media_->path()}) {
    auto got = info(p);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_FALSE(got->duration || got->dimensions || got->fps) << p;
  }
}

TEST_F(VideoCommands, MissingPathIsRefusedBeforeFfmpegRuns) {
  // media() only makes the clips it knows, so this path is never created.
  auto got = info(media("missing.mp4"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "File does not exist in given path.");
  auto thumb = thumbnail(media("missing.mp4"));
  ASSERT_FALSE(thumb.ok());
  EXPECT_EQ(thumb.error(), "File does not exist in given path.");
}

TEST_F(VideoCommands, WithoutMainWindowTheChildIsEndedAndReaped) {
  app_->destroy_window("main");
  // stalled.mkv is the writerless FIFO; an ffmpeg reading it would run until killed, so this
  // checks that no child process is left, whether started or not.
  auto got = info(media("stalled.mkv"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Could not attach to main window");
  EXPECT_TRUE(no_children_left());

  auto thumb = thumbnail(media("stalled.mkv"));
  ASSERT_FALSE(thumb.ok());
  EXPECT_EQ(thumb.error(), "Could not attach to main window");
  EXPECT_TRUE(no_children_left());
}

TEST_F(VideoCommands, ClosingTheWindowEndsTheRun) {
  // Both commands are run in turn, each under its own trace so a failure names which one.
  for (bool forThumbnail : {false, true}) {
    SCOPED_TRACE(forThumbnail ? "thumbnail" : "info");
    auto window = app_->add_window("main");
    log::Capture capture;
    const std::string input = media("stalled.mkv").string();
    std::future<bool> done;
    if (forThumbnail) {
      done = boost::asio::co_spawn(
          runtime::task_pool(),
          [app = app_, input]() -> runtime::Task<bool> {
            co_return (co_await ffmpeg::generate_video_thumbnail(app, input)).ok();
          },
          boost::asio::use_future);
    } else {
      // The info run counts as a pass only when it answers success with all three values empty.
      done = boost::asio::co_spawn(
          runtime::task_pool(),
          [app = app_, input]() -> runtime::Task<bool> {
            auto r = co_await ffmpeg::get_video_info(app, input);
            co_return r.ok() && !r->duration && !r->dimensions && !r->fps;
          },
          boost::asio::use_future);
    }
    // The run is watching the window once its listener is there.
    while (window->listener_count() == 0) std::this_thread::sleep_for(1ms);
    app_->destroy_window("main");
    EXPECT_TRUE(done.get());
    // The log must show the child was killed, and the next lines check that the listener was
    // removed and the child reaped.
    EXPECT_TRUE(capture.has(log::kFfmpeg, spdlog::level::info, "child process killed."));
    EXPECT_EQ(window->listener_count(), 0u);
    EXPECT_TRUE(no_children_left());
  }
}

TEST_F(VideoCommands, ThumbnailIsAJpegUnderAFreshId) {
  auto first = thumbnail(media("small.mp4"));
  auto second = thumbnail(media("small.mp4"));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // Two runs on the same clip must not share an id, so neither file overwrites the other.
  EXPECT_NE(first->id, second->id);
  for (const VideoThumbnail* t : {&*first, &*second}) {
    // Each id is 21 characters drawn only from letters, digits, underscore and hyphen, and names
    // the file as id plus ".jpg" inside the assets folder.
    ASSERT_EQ(t->id.size(), 21u);
    for (char c : t->id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << t->id;
    EXPECT_EQ(t->fileName, t->id + ".jpg");
    EXPECT_EQ(t->filePath, platform::path_to_string(assets() / t->fileName));
    const std::string bytes = test::read_file(t->filePath);
    ASSERT_GE(bytes.size(), 3u);
    // The file is read back and its first three bytes checked against a fixed signature.
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  }
  EXPECT_TRUE(no_children_left());
}

TEST_F(VideoCommands, AThumbnailIsAnsweredOnlyWithItsPicture) {
  // The entry count before the call lets the test prove the failed run left no file behind.
  const auto before = std::distance(fsys::directory_iterator(assets()), fsys::directory_iterator());
  auto got = thumbnail(media("not-a-video.mp4"));
  ASSERT_FALSE(got.ok());
  // The error carries ffmpeg's exit code and its own last error line, which names the input path.
  EXPECT_EQ(got.error(), "ffmpeg failed (exit code: 1): " + media("not-a-video.mp4").string() +
                             ": Invalid data found when processing input");
  // Nothing of the failed call is left in the cache folder.
  EXPECT_EQ(std::distance(fsys::directory_iterator(assets()), fsys::directory_iterator()), before);
  EXPECT_TRUE(no_children_left());
}

TEST_F(VideoCommands, AVideoShorterThanASecondGivesItsFirstFrame) {
  // The half-second clip still yields a picture instead of failing.
  auto got = thumbnail(media("hd.mp4"));  // half a second long
  ASSERT_TRUE(got.ok()) << got.error();
  const std::string bytes = test::read_file(got->filePath);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
}

TEST(StreamSummaryScanner, FirstLineThatYieldsAValueDecidesIt) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::optional<std::string> duration;
    std::optional<ImageDimensions> dimensions;
    std::optional<float> fps;
    // The index is zero-based and counts the fed lines.
    int completedAtLine;  // -1: never complete
  };
  // The first case completes at index 3, the line after the sized stream rather than that stream
  // line itself; the values still come from the first stream, 1920x1080 at 29.97, and not from the
  // later 640x480 one.
  const std::vector<Case> cases = {
      {"stream line completes the three",
       {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':", "  Duration: 00:00:01.23, start: 0.000000, bitrate: 1 kb/s",
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 "
        "DAR 16:9], 29.97 fps, 29.97 tbr, 30k tbn (default)",
        "  Stream #0:1: Video: h264, yuv420p, 640x480, 60 fps"},
       "00:00:01.23",
       ImageDimensions{1920, 1080},
       29.97f,
       3},
      {"a quarter turn in the stream's side data swaps the size",
       {"  Duration: 00:00:02.00, start: 0.000000, bitrate: 9 kb/s",
        "  Stream #0:0[0x1](und): Video: h264, yuv420p(progressive), 640x360 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr",
        "    Metadata:", "      handler_name    : VideoHandler",
        "    Side data:", "      displaymatrix: rotation of -90.00 degrees", "  Stream #0:1[0x2](und): Audio: aac"},
       "00:00:02.00",
       ImageDimensions{360, 640},
       25.0f,
       5},
      {"a half turn keeps it, and so does a rotation of a later stream",
       {"  Duration: 00:00:02.00, start: 0.0", "  Stream #0:0: Video: h264, yuv420p, 640x360, 25 fps",
        "    Side data:", "      displaymatrix: rotation of 180.00 degrees", "  Stream #0:1: Video: h264, 64x48",
        "    Side data:", "      displaymatrix: rotation of 90.00 degrees"},
       "00:00:02.00",
       ImageDimensions{640, 360},
       25.0f,
       3},
      {"side data of the sized stream at the end of the summary",
       {"  Duration: 00:00:02.00, start: 0.0", "  Stream #0:0: Video: h264, yuv420p, 640x360, 25 fps",
        "    Side data:", "      displaymatrix: rotation of 90.00 degrees"},
       "00:00:02.00",
       ImageDimensions{360, 640},
       25.0f,
       3},
      {"size without a rate",
       {"  Duration: N/A, bitrate: N/A", "  Stream #0:0: Video: png, rgb24(pc), 64x48, 25 tbr, 25 tbn"},
       "N/A",
       ImageDimensions{64, 48},
       std::nullopt,
       -1},
      {"metadata decides the duration and the rate",
       {"    comment         : Duration: forever, or 12.5 fps", "  Duration: 00:00:03.00, start: 0.0",
        "  Stream #0:0: Video: vp9, yuv420p, 320x240, 25 fps", "  Stream #0:1: Audio: opus"},
       "forever",
       ImageDimensions{320, 240},
       12.5f,
       3},
      {"the size must follow a comma after Video:",
       {"  Stream #0:0: Video: 1280x720 raw", "  Stream #0:1: Video: mjpeg, 1x1"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ffmpeg::StreamSummaryScanner scanner;
    int completedAt = -1;
    // Feeding stops at the first line for which feed answers true, so lines after completion
    // cannot change the values.
    for (size_t i = 0; i < c.lines.size() && completedAt < 0; ++i)
      if (scanner.feed(c.lines[i])) completedAt = static_cast<int>(i);
    EXPECT_EQ(completedAt, c.completedAtLine);
    // Values are compared even for cases that never complete, so partial results such as a size
    // without a rate are checked too.
    EXPECT_EQ(scanner.values().duration, c.duration);
    EXPECT_EQ(scanner.values().dimensions, c.dimensions);
    EXPECT_EQ(scanner.values().fps, c.fps);
  }
}
