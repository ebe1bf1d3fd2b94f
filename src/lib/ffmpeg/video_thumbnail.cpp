#include "lib/ffmpeg/video_thumbnail.hpp"

#include "lib/ffmpeg/attached_child.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/ffmpeg/video_info.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::ffmpeg {

runtime::Task<Result<VideoThumbnail>> generate_video_thumbnail(app::AppHandlePtr app, std::string videoPath) {
  auto context = prepare_ffmpeg_context(app);
  if (!context) co_return err(std::move(context).error());

  auto input = existing_video_path(videoPath);
  if (!input) co_return err(std::move(input).error());

  VideoThumbnail thumbnail;
  thumbnail.id = platform::short_id(kThumbnailIdLength);
  thumbnail.fileName = thumbnail.id + ".jpg";
  thumbnail.filePath = platform::path_to_string(context->assetsDir / thumbnail.fileName);

  platform::Command command = std::move(context->command);
  command.arg("-i").arg(ffmpeg_input_argument(input->native()));
  command.arg("-ss").arg("00:00:01.00").arg("-vframes").arg("1").arg(thumbnail.filePath).arg("-y");
  // Nothing reads ffmpeg's output here: it goes nowhere rather than into a
  // pipe that could fill up and stall the run.
  command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Null).set_stderr(platform::Stdio::Null);
  auto starting = spawn_attached_child(app, std::move(command));
  auto attached = co_await std::move(starting);
  if (!attached) co_return err(std::move(attached).error());
  const std::shared_ptr<platform::Child> child = attached->child;

  // true when the wait itself failed; the exit status is not examined.
  // A named job: GCC 12 destroys a capturing lambda written inside a
  // co_await expression twice.
  auto waitJob = [&child] { return Result<bool>(!child->wait().ok()); };
  auto waited = co_await runtime::spawn_blocking(waitJob);

  attached->detach(true);

  if (!waited) co_return err(std::move(waited).error());
  if (waited.value()) co_return err(kVideoIsCorrupted);
  co_return thumbnail;
}

}  // namespace vorlin::ffmpeg
