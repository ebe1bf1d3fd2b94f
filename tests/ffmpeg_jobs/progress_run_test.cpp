/*
 * Tests the ffmpeg progress runner in two layers. The pure tests feed ProgressLineReader chunked
 * reads, check which texts match_progress_line and parse_cancel_payload accept, and drain a
 * progress channel. The Run fixture drives real ffmpeg children through run_ffmpeg_with_progress,
 * using an in-process app that has one main window. It reads the emitted progress events, captured
 * logs, /proc children and the window's listener count. From these it checks success,
 * cancellation, loss of the window, failure texts and a noisy standard error.
 */
#include "lib/ffmpeg/progress_run.hpp"
#include "lib/ffmpeg/run_failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "ffmpeg_jobs/job_support.hpp"
#include "lib/log/log.hpp"
#include "lib/app/in_process_app.hpp"
#include "support/temp_dir.hpp"

namespace vorlin::ffmpeg {
namespace {

using test::children_with;
using test::eventually;
using test::run_task;

// ------------------------------------------------------------ pure parts

// Hands out the given chunks one read at a time, like a pipe would.
ProgressLineReader chunked(std::deque<std::string> chunks, bool fail_at_end = false) {
  // The shared deque lets the copied lambda consume chunks across calls.
  auto state = std::make_shared<std::deque<std::string>>(std::move(chunks));
  return ProgressLineReader([state, fail_at_end](char* buf, std::size_t size) -> Result<std::size_t> {
    if (state->empty()) {
      // With fail_at_end, exhaustion answers an error instead of end of stream.
      if (fail_at_end) return err("Input/output error (os error 5)");
      return std::size_t{0};
    }
    std::string& front = state->front();
    // A read never crosses a chunk boundary, so each chunk arrives in its own reads; a chunk
    // longer than size is handed out in pieces.
    std::size_t n = std::min(size, front.size());
    std::copy_n(front.data(), n, buf);
    front.erase(0, n);
    if (front.empty()) state->pop_front();
    return n;
  });
}

std::vector<std::string> all_lines(ProgressLineReader r) {
  std::vector<std::string> lines;
  while (auto l = r.next_line()) lines.push_back(*l);
  return lines;
}

// Lines keep their terminators, and an unterminated tail is still returned at a clean end of
// stream.
TEST(ProgressLines, LfFirstThenCrAmongTheHeldBytes) {
  // "a\rb\n" arrives whole: the line ends at the LF. "c\r" arrives alone: it
  // ends at the CR. A piece without either joins the next read.
  EXPECT_THAT(all_lines(chunked({"a\rb\n", "c\r", "d", "e\n", "tail"})),
              testing::ElementsAre("a\rb\n", "c\r", "de\n", "tail"));
}

TEST(ProgressLines, LongLinesCrossTheBuffer) {
  // A 20000-byte line, read in pieces no larger than each request, must come back whole with its
  // LF.
  std::string big(20000, 'x');
  EXPECT_THAT(all_lines(chunked({big + "\nnext\n"})), testing::ElementsAre(big + "\n", "next\n"));
}

TEST(ProgressLines, ReadErrorEndsTheStream) {
  // Only the complete line before the error is returned; the unterminated "half" is dropped,
  // unlike "tail" at a clean end.
  EXPECT_THAT(all_lines(chunked({"one\n", "half"}, /*fail_at_end=*/true)), testing::ElementsAre("one\n"));
}

TEST(ProgressLines, OnlyOutTimeWithAValueAndAFeedMatches) {
  EXPECT_EQ(match_progress_line("out_time=00:00:05.120000\n"), "00:00:05.120000");
  // out_time= need not start the text, and the first value found, 1, wins over the second line's
  // 2.
  EXPECT_EQ(match_progress_line("x out_time=1\nout_time=2\n"), "1");
  EXPECT_EQ(match_progress_line("out_time=N/A\n"), "N/A");
  // Refused: keys that only begin with out_time, an empty value, a line ended by CR instead of LF,
  // a line with no terminator, and other keys.
  for (const char* no : {"out_time_us=5120000\n", "out_time_ms=5120000\n", "out_time=\n", "out_time=00:00:01\r",
                         "out_time=00:00:01", "frame=12\n"})
    EXPECT_EQ(match_progress_line(no), std::nullopt) << no;
}

TEST(CancelPayload, AcceptsTheObjectOrTheOneElementArray) {
  EXPECT_EQ(parse_cancel_payload(R"({"videoId":"abc"})"), "abc");
  // Surrounding whitespace is allowed, and a videoId nested inside another value does not count.
  EXPECT_EQ(parse_cancel_payload(R"( {"other":[1,{"videoId":2}],"videoId":"abc"}  )"), "abc");
  EXPECT_EQ(parse_cancel_payload(R"(["abc"])"), "abc");
  // Refused: duplicate keys, a non-string id, a missing id, arrays of another length or element
  // type, a bare string, trailing text, a prefix before the object, invalid JSON, the empty text
  // and null.
  for (const char* bad :
       {R"({"videoId":"a","videoId":"b"})", R"({"videoId":5})", R"({})", R"(["a","b"])", R"([5])", R"("abc")",
        R"({"videoId":"abc"} x)", "\xEF\xBB\xBF{\"videoId\":\"abc\"}", "not json", "", "null"})
    EXPECT_EQ(parse_cancel_payload(bad), std::nullopt) << bad;
}

TEST(ProgressChannelTest, DrainsAfterTheSenderIsGone) {
  // The sender moves into the producer thread and is destroyed when it ends, after which recv
  // answers nullopt once all 1000 values have come out, in send order.
  auto [tx, rx] = make_progress_channel();
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(std::to_string(i));
  });
  std::vector<std::string> got;
  while (auto v = rx.recv()) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

// ------------------------------------------------------------ real runs

class Run : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh app with a window named main, which the runner attaches to.
    app = std::make_shared<app::InProcessApp>();
    window = app->add_window("main");
  }

  FfmpegContext context() {
    auto cmd = app->sidecar_command(app::kFfmpegProgram);
    // value() assumes the ffmpeg sidecar resolves; the context uses the test's own temporary
    // folder and the libx264 encoder.
    return FfmpegContext{app, std::move(cmd).value(), dir.path(), gpu::EncoderKind::Libx264};
  }

  std::vector<nlohmann::ordered_json> progress_of(const std::string& id) {
    std::vector<nlohmann::ordered_json> out;
    // Keeps only the progress events for this job id, in emission order.
    for (auto& e : app->emitted())
      if (e.name == kVideoCompressionProgressEvent && e.payload.value("videoId", "") == id) out.push_back(e.payload);
    return out;
  }

  // Starts a run in the background and returns its future.
  std::future<Result<void>> start(std::vector<std::string> args, std::string id) {
    // The shared_ptr captured by the coroutine keeps the context alive while the run proceeds on
    // the pool after start returns.
    auto ctx = std::make_shared<FfmpegContext>(context());
    return boost::asio::co_spawn(
        runtime::task_pool(),
        [ctx, args = std::move(args), id]() -> runtime::Task<Result<void>> {
          auto run = run_ffmpeg_with_progress(*ctx, args, id, id + ".mp4");
          co_return co_await std::move(run);
        },
        boost::asio::use_future);
  }

  // An encode that never ends by itself; its argument `tag` finds its child.
  std::vector<std::string> endless(const std::string& tag) {
    // With no duration the lavfi source never ends, -progress - writes progress to standard
    // output, and the title metadata puts the tag into the child's command line for children_with.
    return {"-f",        "lavfi",     "-i",           "testsrc2=size=160x120:rate=25",
            "-progress", "-",         "-nostats",     "-loglevel",
            "error",     "-metadata", "title=" + tag, "-f",
            "null",      "-"};
  }

  bool has_progress(const std::string& id) { return !progress_of(id).empty(); }

  test::TempDir dir;
  std::shared_ptr<app::InProcessApp> app;
  std::shared_ptr<app::InProcessWindow> window;
};

TEST_F(Run, EmitsEveryTimePositionInOrderWithTheJobsNames) {
  log::Capture logs;
  // The temporary context lives until the end of the full expression, and run_task waits there for
  // the answer.
  auto r = run_task(run_ffmpeg_with_progress(
      *std::make_shared<FfmpegContext>(context()),
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-progress", "-", "-nostats", "-loglevel",
       "error", "-c:v", "libx264", "-preset", "ultrafast", "-f", "null", "-"},
      "job-1", "job-1.mp4"));
  ASSERT_TRUE(r.ok()) << r.error();
  // Emission may still be finishing when the run returns, so the test waits for the emitter count
  // to reach zero before reading events.
  ASSERT_TRUE(eventually([] { return active_progress_emitters() == 0; }));

  std::vector<std::string> sent;
  for (auto& rec : logs.records())
    if (rec.text.rfind("stdout: out_time=", 0) == 0) sent.push_back(rec.text.substr(17, rec.text.size() - 18));
  auto events = progress_of("job-1");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.size(), sent.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["fileName"], "job-1.mp4");
    EXPECT_EQ(events[i]["currentDuration"], sent[i]);
  }
  // A three-second source ends with a position in its third second.
  EXPECT_EQ(events.back()["currentDuration"].get<std::string>().substr(0, 8), "00:00:03");
  // The page sees the payload's keys in the record's own order.
  EXPECT_EQ(events.front().dump(),
            R"({"videoId":"job-1","fileName":"job-1.mp4","currentDuration":")" + sent.front() + "\"}");
  // Every listener the run registered on the window is gone once the run ends.
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(Run, CancelForThisJobKillsTheChildOthersDoNothing) {
  log::Capture logs;
  auto fut = start(endless("cancel-me"), "job-c");
  // Waiting for progress makes sure the child runs and the cancel listener is in place.
  ASSERT_TRUE(eventually([&] { return has_progress("job-c"); }));
  // A cancel for another id and an unparsable payload must leave the child running.
  window->deliver(kCancelInProgressCompressionEvent, R"({"videoId":"other"})");
  window->deliver(kCancelInProgressCompressionEvent, "{not json");
  EXPECT_EQ(children_with("title=cancel-me").size(), 1u);
  window->deliver(kCancelInProgressCompressionEvent, R"({"videoId":"job-c","extra":true})");
  auto r = fut.get();
  ASSERT_FALSE(r.ok());
  // A cancel fails the run with CANCELLED, logs the request once and kills the child.
  EXPECT_EQ(r.error(), "CANCELLED");
  EXPECT_TRUE(children_with("title=cancel-me").empty());
  EXPECT_EQ(logs.count("compression requested to cancel."), 1u);
  EXPECT_GE(logs.count("child process killed."), 1u);
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(Run, WindowDestroyedKillsTheChildAndTheRunSucceeds) {
  log::Capture logs;
  auto fut = start(endless("close-me"), "job-w");
  ASSERT_TRUE(eventually([&] { return has_progress("job-w"); }));
  // Losing the window kills the child, yet the run counts as a success, unlike a cancel.
  app->destroy_window("main");
  auto r = fut.get();
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(children_with("title=close-me").empty());
  EXPECT_GE(logs.count("child process killed."), 1u);
}

TEST_F(Run, WithoutMainWindowTheStartedChildIsKilledAndReaped) {
  // With the window gone first, attaching fails, but the child already started must still be
  // killed and reaped, and no event is emitted.
  app->destroy_window("main");
  auto ctx = context();
  auto r = run_task(run_ffmpeg_with_progress(ctx, endless("orphan"), "job-o", "job-o.mp4"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not attach to main window");
  EXPECT_TRUE(children_with("title=orphan").empty());
  EXPECT_TRUE(app->emitted().empty());
}

TEST_F(Run, AChildThatFailsFailsTheRunWithItsLastErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string missing = (dir / "missing.mov").string();
  // Each failure text joins the exit code and the last error line that ffmpeg printed.
  const std::vector<Case> cases = {
      {{"-loglevel", "error", "-i", missing, "-f", "null", "-"},
       "ffmpeg failed (exit code: 1): " + missing + ": No such file or directory"},
      {{"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=duration=1", "-r", "abc", "-f", "null", "-"},
       "ffmpeg failed (exit code: 1): Invalid framerate value: abc"},
  };
  for (const auto& c : cases) {
    auto ctx = context();
    auto r = run_task(run_ffmpeg_with_progress(ctx, c.args, "j", "j.mp4"));
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST(RunFailure, TheLastLineThatNamesACause) {
  platform::ExitStatus failed;
  failed.code = 1;
  // The cause is the last line that names one, so "Conversion failed!" is passed over, as is the
  // repeat notice below.
  EXPECT_EQ(ffmpeg_failure_text(failed, {"Error closing file o.mp4: No space left on device", "Conversion failed!"}),
            "ffmpeg failed (exit code: 1): Error closing file o.mp4: No space left on device");
  EXPECT_EQ(ffmpeg_failure_text(failed, {"av_interleaved_write_frame(): No space left on device",
                                         "    Last message repeated 57 times"}),
            "ffmpeg failed (exit code: 1): av_interleaved_write_frame(): No space left on device");
  // ffmpeg 5 ends with success when only the trailer could not be written.
  platform::ExitStatus succeeded;
  succeeded.code = 0;
  const std::vector<std::string> trailer = {"Error writing trailer of o.mp4: No space left on device",
                                            "Error closing file o.mp4: No space left on device"};
  // A zero exit code still counts as a failure when the lines report that the output could not be
  // written; the text then carries no exit code.
  EXPECT_TRUE(reports_output_failure(trailer));
  EXPECT_FALSE(reports_output_failure({"[h264 @ 0x1] Invalid NAL unit size (8939 > 7621)."}));
  EXPECT_EQ(ffmpeg_failure_text(succeeded, trailer),
            "ffmpeg failed: Error closing file o.mp4: No space left on device");
  platform::ExitStatus signalled;
  signalled.signal = 9;
  // A kill by signal is reported by its number, with no error line needed.
  EXPECT_EQ(ffmpeg_failure_text(signalled, {}), "ffmpeg failed (signal: 9)");
}

TEST_F(Run, AProgramThatCannotStartAnswersTheSystemText) {
  auto ctx = context();
  // A program path that does not exist makes spawning fail with the system's text, ending in os
  // error 2.
  ctx.command = platform::Command(dir / "no-such-ffmpeg");
  auto r = run_task(run_ffmpeg_with_progress(ctx, {"-version"}, "j", "j.mp4"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), testing::HasSubstr("(os error 2)"));
  EXPECT_EQ(window->listener_count(), 0u);
}

TEST_F(Run, ALoudErrorStreamDoesNotStallTheChild) {
  // About 230 KB on standard error (a pipe holds 64 KiB), nothing on
  // standard output: the run must still end.
  auto ctx = context();
  // -debug_ts prints timing lines to standard error for every frame of ten seconds at 25 fps;
  // unless standard error is drained alongside standard output, the child blocks on a full pipe.
  auto r = run_task(run_ffmpeg_with_progress(
      ctx, {"-debug_ts", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=10", "-f", "null", "-"}, "j",
      "j.mp4"));
  EXPECT_TRUE(r.ok());
}

}  // namespace
}  // namespace vorlin::ffmpeg
