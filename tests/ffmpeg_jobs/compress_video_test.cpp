#include "lib/ffmpeg/compress_video.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include "ffmpeg_jobs/job_support.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/ffmpeg/progress_run.hpp"
#include "lib/ffmpeg/video_thumbnail.hpp"
#include "lib/log/log.hpp"
#include "lib/sys/gpu/detection.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/standin_ffmpeg.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs.hpp"

namespace vorlin::ffmpeg {
namespace {

namespace fs = std::filesystem;
using gpu::EncoderKind;
using nlohmann::json;
using test::children_with;
using test::eventually;
using test::run_task;

// Calls `action` on the thread that logs a record starting with `prefix`
// under `target`, so a test can act at an exact step of a job. Records are
// switched on only while a log::Capture lives.
class LogHook {
 public:
  // Adds its own sink to the logger for `target`. The action then runs on the thread that logs the
  // record, before that logging call returns, so it happens between the job's steps.
  LogHook(std::string_view target, std::string prefix, std::function<void()> action)
      : logger_(log::target(target)), sink_(std::make_shared<Sink>(std::move(prefix), std::move(action))) {
    logger_.sinks().push_back(sink_);
  }
  ~LogHook() {
    auto& sinks = logger_.sinks();
    // Removes this hook's sink by shared_ptr equality. Other sinks on the logger, including other
    // hooks, stay attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    Sink(std::string prefix, std::function<void()> action) : prefix_(std::move(prefix)), action_(std::move(action)) {}

   protected:
    // Sees only the message payload, with no level or time prefix. Every matching record calls the
    // action, so a prefix logged twice fires twice. base_sink holds its mutex while this runs.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string_view text(msg.payload.data(), msg.payload.size());
      // substr clamps when the payload is shorter than the prefix, so a short record just compares
      // unequal.
      if (text.substr(0, prefix_.size()) == prefix_) action_();
    }
    void flush_() override {}

   private:
    std::string prefix_;
    std::function<void()> action_;
  };
  spdlog::logger& logger_;
  std::shared_ptr<Sink> sink_;
};

// Shared source clips, built on the first get(). The function-local static runs the constructor
// once per test process, with thread-safe initialization.
class Clip {
 public:
  static Clip& get() {
    static Clip clip;
    return clip;
  }
  fs::path mp4, ts;

 private:
  Clip() {
    mp4 = test::cached_media("clip-720p-5s.mp4", [](const fs::path& p) { test::make_clip(p, 5, "1280x720"); });
    // Longer than ffmpeg's stream analysis, so an encode from a pipe gets
    // going before the pipe runs dry.
    ts = test::cached_media("clip-270p-10s.ts", [](const fs::path& p) {
      // The 10-second clip is made as mp4 in a temporary folder, then remuxed with -c copy into
      // MPEG-TS at the cached path, so no second encode is needed.
      test::TempDir tmp;
      test::make_clip(tmp / "long.mp4", 10, "480x270");
      test::run_ffmpeg(
          {"-v", "error", "-i", (tmp / "long.mp4").string(), "-c", "copy", "-f", "mpegts", "-y", p.string()});
    });
  }
};

class Job : public testing::Test {
 protected:
  // Creates the assets folder under the temporary data home, so jobs have an existing output
  // folder.
  void SetUp() override { fs::create_directories(assets()); }

  // Uses the shipped ffmpeg beside the test, or the stand-in's.
  void use(std::shared_ptr<app::InProcessApp> a) {
    app = std::move(a);
    // Tests later deliver cancel events to this "main" window, or destroy it.
    window = app->add_window("main");
  }

  // The app's output folder under the data home that ScopedDataHome points at.
  fs::path assets() const { return data.path() / "com.vorlintashmer.app" / "assets"; }

  // Uses the default id "job" unless told otherwise. Passing std::nullopt tests the generated file
  // name.
  CompressVideoRequest request(std::string ext, std::optional<std::string> id = "job") {
    CompressVideoRequest r;
    r.videoPath = Clip::get().mp4.string();
    r.convertToExtension = std::move(ext);
    r.videoId = std::move(id);
    return r;
  }

  Result<VideoCompressionResult> compress(CompressVideoRequest r) {
    return run_task(compress_video(app, std::move(r)));
  }

  // Tests dereference the optional from get(), so they expect a finished job to fill it.
  std::future<std::optional<Result<VideoCompressionResult>>> start(CompressVideoRequest r) {
    return test::start_task(compress_video(app, std::move(r)));
  }

  // Keeps the order of emission. The progress test compares events by index against log lines.
  std::vector<json> progress() const {
    std::vector<json> out;
    for (auto& e : app->emitted())
      if (e.name == "VideoCompressionProgress") out.push_back(e.payload);
    return out;
  }

  // Declared before `home` so the data folder exists when `home` is built from its path. Members
  // are destroyed in reverse order, so `home` is undone first.
  test::TempDir data;
  test::ScopedDataHome home{data.path()};
  std::shared_ptr<app::InProcessApp> app;
  std::shared_ptr<app::InProcessWindow> window;
};

// ------------------------------------------------------------ the real ffmpeg

struct EncodeCase {
  const char* name;
  std::string ext;
  std::optional<std::string> preset;
  std::optional<std::string> encoder;
  std::optional<std::string> id;
  bool mute = false;
  std::optional<ImageDimensions> dims;
  std::optional<std::string> fps;
  // A null value leaves transformsHistory unset. An array becomes one TransformEntry per element.
  json transforms;
  // expected
  std::string codec;
  int width = 0, height = 0;
  std::string frame_rate;  // empty: not checked
};

// gtest prints a case by its name alone.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class Encode : public Job, public testing::WithParamInterface<EncodeCase> {};

TEST_P(Encode, TheOutputIsReadableWithWhatWasAskedFor) {
  const auto& c = GetParam();
  use(std::make_shared<app::InProcessApp>());
  CompressVideoRequest r = request(c.ext, c.id);
  r.presetName = c.preset;
  r.preferredEncoder = c.encoder;
  r.shouldMuteVideo = c.mute;
  r.dimensions = c.dims;
  r.fps = c.fps;
  // Quality is fixed at 60 for every case, so only the fields in the table vary.
  r.quality = 60;
  if (!c.transforms.is_null()) {
    r.transformsHistory.emplace();
    for (auto& t : c.transforms) r.transformsHistory->push_back(TransformEntry{t});
  }
  // Stdout is captured because the job prints its final video filter there.
  testing::internal::CaptureStdout();
  auto result = compress(r);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_THAT(out, testing::HasSubstr(">>>>>Final vf filter "));

  // An engaged but empty id is still used as the name: the webm case with id "" expects ".webm".
  if (c.id)
    EXPECT_EQ(result->fileName, *c.id + "." + c.ext);
  else
    EXPECT_EQ(result->fileName.size(), 21 + 1 + c.ext.size());
  EXPECT_EQ(result->filePath, (assets() / result->fileName).string());
  // Each case, the "auto" one included, expects the CPU encoder with no fallback.
  EXPECT_EQ(result->actualEncoder, "cpu");
  EXPECT_EQ(result->actualEncoderLabel, "CPU (libx264)");
  EXPECT_FALSE(result->didFallbackToCpu);
  EXPECT_EQ(result->fallbackReason, std::nullopt);

  auto probe = test::ffprobe(result->filePath);
  ASSERT_TRUE(probe.ok) << "ffprobe cannot read " << result->filePath;
  const json* video = probe.stream("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ((*video)["codec_name"], c.codec);
  EXPECT_EQ((*video)["width"], c.width);
  EXPECT_EQ((*video)["height"], c.height);
  if (!c.frame_rate.empty()) {
    EXPECT_EQ((*video)["avg_frame_rate"], c.frame_rate);
  }
  // An audio stream must exist exactly when the request did not ask for muting.
  EXPECT_EQ(probe.stream("audio") != nullptr, !c.mute);
}

// The 1280x720 clip turned by -90 becomes 720 wide and 1280 tall. The crop takes left 100 to 500
// and top 200 to 800, which fits, so the case expects 400x600.
const json kTurnAndCrop = json::parse(R"([{"type":"rotate","value":-90},
    {"type":"crop","value":{"top":200,"left":100,"width":400,"height":600}}])");

INSTANTIATE_TEST_SUITE_P(
    Containers, Encode,
    testing::Values(EncodeCase{"mp4_ironclad_cpu", "mp4", "ironclad", "cpu", "v1", false, ImageDimensions{320, 180},
                               std::nullopt, nullptr, "h264", 320, 180, ""},
                    EncodeCase{"mov_thunderbolt_auto_muted_fps", "mov", "thunderbolt", "auto", "v2", true,
                               ImageDimensions{426, 240}, "15", nullptr, "h264", 426, 240, "15/1"},
                    EncodeCase{"mkv_plain_turned_and_cropped", "mkv", std::nullopt, std::nullopt, "v3", false,
                               std::nullopt, std::nullopt, kTurnAndCrop, "h264", 400, 600, ""},
                    EncodeCase{"webm_is_vp9", "webm", std::nullopt, std::nullopt, "", false, ImageDimensions{320, 180},
                               "10", nullptr, "vp9", 320, 180, "10/1"},
                    EncodeCase{"avi_without_id", "avi", std::nullopt, std::nullopt, std::nullopt, false,
                               ImageDimensions{320, 180}, std::nullopt, nullptr, "h264", 320, 180, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Job, ProgressEventsCarryTheJobAndNoneComeAfterTheQueuedOnes) {
  use(std::make_shared<app::InProcessApp>());
  // Capture switches on the records, including the stdout lines that the queued events are matched
  // against.
  log::Capture logs;
  auto r = request("mp4", "batch-3");
  r.presetName = "thunderbolt";
  r.dimensions = ImageDimensions{320, 180};
  auto result = compress(r);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->fileName, "batch-3.mp4");
  // Waits until every progress emitter has finished, so late events are counted before sizes are
  // compared.
  ASSERT_TRUE(eventually([] { return active_progress_emitters() == 0; }));

  std::vector<std::string> queued;
  for (auto& rec : logs.records())
    if (rec.text.rfind("stdout: out_time=", 0) == 0 && rec.text.size() > 18)
      queued.push_back(rec.text.substr(17, rec.text.size() - 18));
  auto events = progress();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.size(), queued.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["videoId"], "batch-3");
    EXPECT_EQ(events[i]["fileName"], "batch-3.mp4");
    EXPECT_EQ(events[i]["currentDuration"], queued[i]);
  }
  // The last event reports the 5-second mark, the full length of the source clip.
  EXPECT_EQ(events.back()["currentDuration"].get<std::string>().substr(0, 8), "00:00:05");
  EXPECT_TRUE(logs.has("lib::ffmpeg", spdlog::level::info, "Using encoder: Libx264 (libx264) requested=<none>"));
  EXPECT_TRUE(logs.contains("[main] Stale files deleted. Number of deleted files = 0"));
  // No listener may remain on the window after the job, so cancel listeners are removed.
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(Job, CancelDuringTheEncodeEndsTheJobAndKeepsThePartialOutput) {
  use(std::make_shared<app::InProcessApp>());
  // The encode from this input keeps running until something stops it, so the test waits for
  // progress before cancelling.
  test::EndlessInput input(data.path() / "endless.ts", Clip::get().ts);
  auto r = request("mp4", "job-cancel");
  r.videoPath = input.path().string();
  r.presetName = "ironclad";
  auto fut = start(r);
  ASSERT_TRUE(eventually([&] { return !progress().empty(); })) << "no progress from the encode";
  // While encoding, exactly one child matches the output name. After the cancel there must be
  // none.
  EXPECT_EQ(children_with("job-cancel.mp4").size(), 1u);
  window->deliver("CancelInProgressCompression", R"({"videoId":"job-cancel"})");
  auto result = std::move(*fut.get());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CANCELLED");
  EXPECT_TRUE(children_with("job-cancel.mp4").empty());
  // A cancelled job keeps its partial output. A failed job removes it (see the missing-source
  // cases below).
  EXPECT_TRUE(fs::exists(assets() / "job-cancel.mp4"));
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(Job, ClosingTheWindowKillsTheEncodeAndTheOutputIsJudged) {
  use(std::make_shared<app::InProcessApp>());
  log::Capture logs;
  test::EndlessInput input(data.path() / "endless.ts", Clip::get().ts);
  auto r = request("mkv", "job-close");
  r.videoPath = input.path().string();
  r.presetName = "ironclad";
  auto fut = start(r);
  ASSERT_TRUE(eventually([&] { return !progress().empty(); })) << "no progress from the encode";
  app->destroy_window("main");
  // Either outcome is accepted. Which one happens depends on how many bytes were written before
  // the kill.
  auto result = std::move(*fut.get());
  EXPECT_TRUE(children_with("job-close.mkv").empty());
  // The run itself succeeded; only the size of what was written decides,
  // and a failed job leaves nothing behind.
  std::error_code ec;
  auto size = fs::file_size(assets() / "job-close.mkv", ec);
  if (result.ok()) {
    EXPECT_GE(size, 1024u);
  } else {
    EXPECT_EQ(result.error(), "Compression produced an invalid output file.");
    EXPECT_FALSE(fs::exists(assets() / "job-close.mkv"));
  }
  EXPECT_GE(logs.count("child process killed."), 1u);
}

TEST_F(Job, ANamedEncoderThatIsMissingRunsOnTheCpuAndSaysSo) {
  use(std::make_shared<app::InProcessApp>());
  auto r = request("mp4", "qsv-asked");
  r.preferredEncoder = "h264_qsv";
  r.dimensions = ImageDimensions{160, 90};
  auto result = compress(r);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->actualEncoder, "cpu");
  EXPECT_TRUE(result->didFallbackToCpu);
  // The named encoder was never run, so the fallback is flagged but has no reason attached.
  EXPECT_EQ(result->fallbackReason, std::nullopt);
}

TEST_F(Job, RefusedRequests) {
  use(std::make_shared<app::InProcessApp>());
  // The extension check is case-sensitive and does not trim spaces. An audio extension and an
  // empty one are refused too.
  for (const char* ext : {"MP4", " mp4", "mp3", ""}) {
    auto result = compress(request(ext));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid convert to extension.") << ext;
  }
  // Ids that could leave the assets folder, through "..", a slash or a backslash, are refused.
  for (const char* id : {"../escape", "a/b", "a\\b"}) {
    auto result = compress(request("mp4", id));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid video id.") << id;
  }
  // Refused requests emit no events at all.
  EXPECT_TRUE(app->emitted().empty());
}

TEST_F(Job, AFailedEncodeAnswersFfmpegsReasonAndNeverAnEarlierJobsFile) {
  use(std::make_shared<app::InProcessApp>());
  // An earlier job with the same id left a good file at the output path.
  auto earlier = compress(request("mp4", "stale1"));
  ASSERT_TRUE(earlier.ok()) << earlier.error();
  ASSERT_TRUE(fs::exists(assets() / "stale1.mp4"));

  struct Case {
    const char* name;
    std::function<void(CompressVideoRequest&)> spoil;
    std::string error;
  };
  const std::string missing = (data.path() / "missing.mov").string();
  const std::vector<Case> cases = {
      {"missing source", [&](auto& r) { r.videoPath = missing; },
       "ffmpeg failed (exit code: 1): " + missing + ": No such file or directory"},
      {"bad frame rate", [](auto& r) { r.fps = "abc"; }, "ffmpeg failed (exit code: 1): Invalid framerate value: abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 4096 bytes would pass the 1024-byte check, so a job that reported the stale file would look
    // successful. Rewriting it before each case keeps each check meaningful.
    test::write_file(assets() / "stale1.mp4", std::string(4096, 'x'));
    auto r = request("mp4", "stale1");
    r.preferredEncoder = "cpu";
    c.spoil(r);
    testing::internal::CaptureStdout();
    auto result = compress(r);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(assets() / "stale1.mp4"));
  }
}

TEST_F(Job, OnAFullDiskTheJobFailsWithTheSystemsReasonAndLeavesNoOutput) {
  // A 2 MB tmpfs. It is filled below until only 16 KiB is free.
  test::Tmpfs disk("2m");
  VORLIN_NEED_TMPFS(disk);
  // This home overrides the fixture's, so assets() would point at the wrong place. The test builds
  // its own cache path on the tmpfs.
  test::ScopedDataHome onDisk(disk.path());
  use(std::make_shared<app::InProcessApp>());
  const fs::path cache = disk / "com.vorlintashmer.app" / "assets";
  fs::create_directories(cache);
  disk.fill_leaving(16 * 1024);
  auto r = request("mp4", "full");
  r.preferredEncoder = "cpu";
  // Quality 100 at 640x360 is meant to write more than the 16 KiB left.
  r.quality = 100;
  r.dimensions = ImageDimensions{640, 360};
  testing::internal::CaptureStdout();
  auto result = compress(r);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.ok()) << "a job on a full disk answered success";
  EXPECT_THAT(result.error(), testing::StartsWith("ffmpeg failed"));
  EXPECT_THAT(result.error(), testing::HasSubstr("No space left on device"));
  EXPECT_FALSE(fs::exists(cache / "full.mp4"));
}

TEST_F(Job, AReadOnlyCacheFolderFailsBothVideoJobsWithTheSystemsReason) {
  test::Tmpfs disk("2m");
  VORLIN_NEED_TMPFS(disk);
  test::ScopedDataHome onDisk(disk.path());
  use(std::make_shared<app::InProcessApp>());
  const fs::path cache = disk / "com.vorlintashmer.app" / "assets";
  fs::create_directories(cache);
  // The folder is created before the disk is made read-only, so jobs fail on writing the file, not
  // on creating the folder.
  disk.make_read_only();

  auto r = request("mp4", "ro");
  r.preferredEncoder = "cpu";
  testing::internal::CaptureStdout();
  auto result = compress(r);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ffmpeg failed (exit code: 1): " + (cache / "ro.mp4").string() + ": Read-only file system");

  // The thumbnail job reports the error differently: the full .jpg path followed by the OS error
  // with its code.
  auto thumb = run_task(generate_video_thumbnail(app, Clip::get().mp4.string()));
  ASSERT_FALSE(thumb.ok()) << "a thumbnail that could not be written answered success";
  EXPECT_THAT(thumb.error(), testing::StartsWith(cache.string() + "/"));
  EXPECT_THAT(thumb.error(), testing::EndsWith(".jpg: Read-only file system (os error 30)"));
}

TEST_F(Job, ASourceThatShrinksDuringTheJobFailsIt) {
  use(std::make_shared<app::InProcessApp>());
  // +faststart moves the index to the front of the file. Cutting the file later removes media data
  // while the header still reads.
  const fs::path original = test::cached_media("clip-360p-20s-faststart.mp4", [](const fs::path& p) {
    test::TempDir tmp;
    test::make_clip(tmp / "plain.mp4", 20, "640x360");
    test::run_ffmpeg(
        {"-v", "error", "-i", (tmp / "plain.mp4").string(), "-c", "copy", "-movflags", "+faststart", "-y", p.string()});
  });
  const fs::path source = data.path() / "shrinking.mp4";
  fs::copy_file(original, source);
  auto r = request("mp4", "shrink");
  r.videoPath = source.string();
  r.presetName = "ironclad";
  r.preferredEncoder = "cpu";
  testing::internal::CaptureStdout();
  auto fut = start(r);
  ASSERT_TRUE(eventually([&] { return !progress().empty(); })) << "no progress from the encode";
  // The source is cut to a third only after progress shows the encode has started.
  fs::resize_file(source, fs::file_size(source) / 3);
  auto result = std::move(*fut.get());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.ok()) << "a job whose source shrank answered success";
  EXPECT_EQ(result.error(), "The video file changed while it was being compressed.");
  EXPECT_FALSE(fs::exists(assets() / "shrink.mp4"));
}

TEST_F(Job, TheStaleSweepRunsBeforeTheJob) {
  use(std::make_shared<app::InProcessApp>());
  log::Capture logs;
  // "MOV" is refused, yet the sweep record still appears. This shows the sweep runs before the
  // request is checked.
  auto result = compress(request("MOV"));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(logs.has("lib::commands::ffmpeg", spdlog::level::debug,
                       "[main] Stale files deleted. Number of deleted files = 0"));
}

TEST(ValidateOutput, TheBoundaryIs1024Bytes) {
  log::Capture logs;
  test::TempDir dir;
  // Exactly 1024 bytes pass and 1023 fail. A missing file fails with its own warning.
  test::write_file(dir / "ok", std::string(1024, 'x'));
  test::write_file(dir / "short", std::string(1023, 'x'));
  EXPECT_TRUE(validate_output_file(dir / "ok"));
  EXPECT_FALSE(validate_output_file(dir / "short"));
  EXPECT_FALSE(validate_output_file(dir / "none"));
  EXPECT_TRUE(logs.has(
      "lib::ffmpeg", spdlog::level::warn,
      "Output file " + (dir / "short").string() + " is only 1023 bytes \u2014 below minimum threshold of 1024 bytes"));
  EXPECT_TRUE(logs.has(
      "lib::ffmpeg", spdlog::level::warn,
      "Output file " + (dir / "none").string() + " not found or unreadable: No such file or directory (os error 2)"));
}

// ------------------------------------------------------------ hardware, by stand-in

class HardwareJob : public Job {
 protected:
  void SetUp() override {
    Job::SetUp();
    gpu::detail::reset_encoder_caches_for_tests();
    use(standin.app());
  }
  void TearDown() override { gpu::detail::reset_encoder_caches_for_tests(); }

  CompressVideoRequest small(std::optional<std::string> encoder) {
    auto r = request("mp4", "hw");
    r.preferredEncoder = std::move(encoder);
    r.dimensions = ImageDimensions{160, 90};
    return r;
  }

  // Counts real encode calls, not probes, that chose libx264.
  size_t cpu_encodes() const {
    size_t n = 0;
    for (auto& call : standin.calls())
      if (!test::StandinFfmpeg::is_probe(call) && test::StandinFfmpeg::value_after(call, "-c:v") == "libx264") ++n;
    return n;
  }

  test::StandinFfmpeg standin;
};

struct RetryCase {
  const char* name;
  std::string key;  // stand-in key configured
  test::StandinMode mode;
  std::optional<std::string> preferred;
  EncoderKind kind;
  std::string reason;
  std::string warn;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retry : public HardwareJob, public testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, AFailedHardwareEncodeRetriesOnTheCpuAndMarksTheEncoder) {
  const auto& c = GetParam();
  standin.set(c.key, c.mode);
  log::Capture logs;
  auto result = compress(small(c.preferred));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->actualEncoder, "cpu");
  EXPECT_EQ(result->actualEncoderLabel, "CPU (libx264)");
  EXPECT_TRUE(result->didFallbackToCpu);
  EXPECT_EQ(result->fallbackReason, c.reason);
  EXPECT_TRUE(logs.has("lib::ffmpeg", spdlog::level::warn, c.warn));
  EXPECT_TRUE(logs.has("lib::ffmpeg", spdlog::level::info, "Retrying compression with CPU (libx264)..."));
  // Exactly one CPU encode: the retry. The hardware attempt does not count.
  EXPECT_EQ(cpu_encodes(), 1u);
  EXPECT_TRUE(test::ffprobe(result->filePath).ok);

  auto available = gpu::detail::available_encoders_snapshot();
  ASSERT_TRUE(available.has_value());
  // The failed encoder is dropped from the cached list, and the next context defaults to libx264.
  EXPECT_THAT(*available, testing::Not(testing::Contains(c.kind)));
  auto next = prepare_ffmpeg_context(app);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->defaultEncoder, EncoderKind::Libx264);

  // Both runs speak for the same job.
  ASSERT_TRUE(eventually([] { return active_progress_emitters() == 0; }));
  for (auto& e : progress()) {
    EXPECT_EQ(e["videoId"], "hw");
    EXPECT_EQ(e["fileName"], "hw.mp4");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stand_in, Retry,
    testing::Values(
        RetryCase{"nvenc_writes_500_bytes", "h264_nvenc", test::StandinMode::Short, std::nullopt, EncoderKind::Nvenc,
                  "NVIDIA NVENC (GPU) produced invalid output (file size: 500 bytes). Retrying with CPU.",
                  "GPU encoder Nvenc produced empty/invalid output (500 bytes). Will retry with CPU."},
        RetryCase{"amf_encode_fails", "h264_amf", test::StandinMode::EncodeFail, "h264_amf", EncoderKind::Amf,
                  "AMD AMF (GPU) failed: ffmpeg failed (exit code: 1): [standin] Error while opening encoder "
                  "h264_amf: configured to fail",
                  "GPU encoder Amf failed with error: ffmpeg failed (exit code: 1): [standin] Error while opening "
                  "encoder h264_amf: configured to fail. Will retry with CPU."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HardwareJob, AHardwareRunThatCannotStartRetriesWithItsErrorAsTheReason) {
  standin.set("h264_qsv", test::StandinMode::Ok);
  log::Capture logs;
  const fs::path program = standin.program();
  const fs::path aside = standin.dir() / "aside";
  // Take the program away just before the run, and bring it back for the
  // retry.
  LogHook hide(log::kFfmpeg, "Using encoder: Qsv", [&] { fs::rename(program, aside); });
  LogHook restore(log::kGpu, "Marking encoder Qsv", [&] { fs::rename(aside, program); });
  auto result = compress(small("qsv"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->fallbackReason, "Intel Quick Sync (GPU) failed: No such file or directory (os error 2)");
  EXPECT_TRUE(
      logs.has("lib::ffmpeg", spdlog::level::warn,
               "GPU encoder Qsv failed with error: No such file or directory (os error 2). Will retry with CPU."));
  EXPECT_EQ(result->actualEncoder, "cpu");
  EXPECT_TRUE(result->didFallbackToCpu);
}

TEST_F(HardwareJob, WhenTheRetryAlsoFailsItsReasonIsTheAnswer) {
  standin.set("h264_nvenc", test::StandinMode::Short);
  auto r = small("h264_nvenc");
  const std::string missing = (data.path() / "missing.mov").string();
  r.videoPath = missing;
  // The missing source fails both runs. The CPU run's error is returned, yet Nvenc is still
  // marked.
  auto result = compress(r);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ffmpeg failed (exit code: 1): " + missing + ": No such file or directory");
  EXPECT_FALSE(fs::exists(assets() / "hw.mp4"));
  auto available = gpu::detail::available_encoders_snapshot();
  ASSERT_TRUE(available.has_value());
  EXPECT_THAT(*available, testing::Not(testing::Contains(EncoderKind::Nvenc)));
}

TEST_F(HardwareJob, ACancelBetweenTheTwoRunsIsRememberedAndEndsTheJob) {
  standin.set("h264_nvenc", test::StandinMode::Short);
  log::Capture logs;
  // The cancel arrives after the hardware run and before the retry. No libx264 run may follow.
  LogHook cancel(log::kGpu, "Marking encoder Nvenc",
                 [&] { window->deliver("CancelInProgressCompression", R"({"videoId":"hw"})"); });
  auto result = compress(small(std::nullopt));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CANCELLED");
  EXPECT_EQ(cpu_encodes(), 0u);
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(HardwareJob, ACancelBeforeTheFirstRunStartsNothingAndMarksNothing) {
  standin.set("h264_nvenc", test::StandinMode::Short);
  log::Capture logs;  // the hook sees only records that are switched on
  LogHook cancel(log::kFfmpeg, "Using encoder: Nvenc",
                 [&] { window->deliver("CancelInProgressCompression", R"(["hw"])"); });
  auto result = compress(small("nvenc"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CANCELLED");
  // Only probes ran, and Nvenc is still listed, so a cancel before the first run marks nothing.
  for (auto& call : standin.calls()) EXPECT_TRUE(test::StandinFfmpeg::is_probe(call));
  auto available = gpu::detail::available_encoders_snapshot();
  ASSERT_TRUE(available.has_value());
  EXPECT_THAT(*available, testing::Contains(EncoderKind::Nvenc));
}

TEST_F(HardwareJob, ARelativeInputIsNeverReadAsAProtocolUrl) {
  standin.set("h264_qsv", test::StandinMode::Ok);
  auto r = small("qsv");
  // A relative path that starts with a protocol name must reach ffmpeg with a "file:" prefix.
  r.videoPath = "concat:a.mp4|b.mp4";
  auto result = compress(r);
  ASSERT_TRUE(result.ok()) << result.error();
  bool seen = false;
  for (auto& call : standin.calls())
    if (!test::StandinFfmpeg::is_probe(call)) {
      EXPECT_EQ(test::StandinFfmpeg::value_after(call, "-i"), "file:concat:a.mp4|b.mp4");
      seen = true;
    }
  // Makes sure at least one encode call was actually checked.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vorlin::ffmpeg
