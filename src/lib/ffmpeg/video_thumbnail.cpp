#include "lib/ffmpeg/video_thumbnail.hpp"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "lib/ffmpeg/attached_child.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/ffmpeg/run_failure.hpp"
#include "lib/ffmpeg/video_info.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::ffmpeg {

namespace fsys = std::filesystem;

namespace {

// How one ffmpeg run of the thumbnail ended.
struct FrameRun {
  Result<void> outcome;  // the run's own failure: start, no window, wait
  bool windowClosed = false;
  std::optional<platform::ExitStatus> status;
  std::vector<std::string> errorLines;
};

bool holds_picture(const fsys::path& p) {
  std::error_code ec;
  return fsys::file_size(p, ec) > 0 && !ec;
}

// ffmpeg's image writer reports a folder it cannot write to only as an
// input/output error; creating the file first gets the system's reason.
Result<void> can_create(const fsys::path& p) {
  std::error_code ec;
  fsys::remove(p, ec);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return err(platform::path_to_string(p) + ": " + platform::last_os_error_text());
  std::fclose(f);
  return {};
}

// One frame of the video into `output`: the frame at one second, or the
// first frame when `atOneSecond` is false.
runtime::Task<FrameRun> take_frame(app::AppHandlePtr app, platform::Command command, std::string input,
                                   std::string output, bool atOneSecond) {
  command.arg("-i").arg(std::move(input));
  if (atOneSecond) command.arg("-ss").arg("00:00:01.00");
  command.arg("-vframes").arg("1").arg(std::move(output)).arg("-y");
  // Nothing is written to ffmpeg; its error output says why a run failed.
  command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Null).set_stderr(platform::Stdio::Pipe);
  FrameRun run;
  auto starting = spawn_attached_child(app, std::move(command));
  auto attached = co_await std::move(starting);
  if (!attached) {
    run.outcome = err(std::move(attached).error());
    co_return run;
  }
  const std::shared_ptr<platform::Child> child = attached->child;
  const std::shared_ptr<platform::StreamTail> errors = platform::StreamTail::start(child->take_stderr());

  // true when the wait itself failed.
  // A named job: GCC 12 destroys a capturing lambda written inside a
  // co_await expression twice.
  auto waitJob = [&child] { return Result<bool>(!child->wait().ok()); };
  auto waiting = runtime::spawn_blocking(waitJob);
  auto waited = co_await std::move(waiting);

  attached->detach(true);

  if (!waited)
    run.outcome = err(std::move(waited).error());
  else if (waited.value())
    run.outcome = err(kVideoIsCorrupted);
  // The window's destruction killed the child: that end is ours, not
  // ffmpeg's failure.
  run.windowClosed = attached->killed_by_closing_window();
  run.status = child->status();
  run.errorLines = errors->last_lines(std::chrono::seconds(2));
  co_return run;
}

}  // namespace

runtime::Task<Result<VideoThumbnail>> generate_video_thumbnail(app::AppHandlePtr app, std::string videoPath) {
  auto context = prepare_ffmpeg_context(app);
  if (!context) co_return err(std::move(context).error());

  auto input = existing_video_path(videoPath);
  if (!input) co_return err(std::move(input).error());

  VideoThumbnail thumbnail;
  thumbnail.id = platform::short_id(kThumbnailIdLength);
  thumbnail.fileName = thumbnail.id + ".jpg";
  const fsys::path output = context->assetsDir / thumbnail.fileName;
  thumbnail.filePath = platform::path_to_string(output);

  if (auto writable = can_create(output); !writable) co_return err(std::move(writable).error());
  // A failed call leaves no picture file behind.
  auto fail = [&](std::string text) -> Result<VideoThumbnail> {
    std::error_code ec;
    fsys::remove(output, ec);
    return err(std::move(text));
  };

  const std::string inputArg = ffmpeg_input_argument(input->native());
  auto atOneSecond = take_frame(app, std::move(context->command), inputArg, thumbnail.filePath, true);
  FrameRun run = co_await std::move(atOneSecond);
  if (!run.outcome) co_return fail(std::move(run.outcome).error());
  // The window is gone and nobody reads the answer: the run ends without an
  // error of its own.
  if (run.windowClosed) co_return thumbnail;
  if (run.status && !run.status->success()) co_return fail(ffmpeg_failure_text(*run.status, run.errorLines));
  if (holds_picture(output)) co_return thumbnail;

  // A video shorter than one second has no frame there: take its first.
  auto command = make_ffmpeg_command(*app);
  if (!command) co_return fail("[ffmpeg-sidecar]: " + command.error());
  auto first = take_frame(app, std::move(command).value(), inputArg, thumbnail.filePath, false);
  run = co_await std::move(first);
  if (!run.outcome) co_return fail(std::move(run.outcome).error());
  if (run.windowClosed) co_return thumbnail;
  if (run.status && !run.status->success()) co_return fail(ffmpeg_failure_text(*run.status, run.errorLines));
  if (holds_picture(output)) co_return thumbnail;
  co_return fail(kNoPicture);
}

}  // namespace vorlin::ffmpeg
