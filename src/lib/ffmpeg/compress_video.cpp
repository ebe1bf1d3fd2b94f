#include "lib/ffmpeg/compress_video.hpp"

#include <system_error>

#include "lib/ffmpeg/compress_args.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/ffmpeg/encoder_selection.hpp"
#include "lib/ffmpeg/progress_run.hpp"
#include "lib/ffmpeg/video_info.hpp"
#include "lib/fs/cache_sweep.hpp"
#include "lib/log/log.hpp"
#include "lib/sys/gpu/detection.hpp"
#include "lib/sys/gpu/encoder_kind.hpp"
#include "platform/file_times.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/short_id.hpp"

namespace vorlin::ffmpeg {

namespace fsys = std::filesystem;
using gpu::EncoderKind;

namespace {

spdlog::logger& logger() { return log::target(log::kFfmpeg); }

bool is_accepted_extension(const std::string& ext) {
  return ext == "mp4" || ext == "mov" || ext == "avi" || ext == "mkv" || ext == "webm";
}

// The id names the output file inside the cache folder; an id that could
// lead the file elsewhere is refused.
bool is_safe_file_stem(const std::string& id) {
  return id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Listens for the page's cancel for the whole job, so that a cancel that
// comes while no run is listening (between the runs of a retry) still ends
// the job. Each run keeps its own listener, which also kills its child.
class JobCancelListener {
 public:
  JobCancelListener(const app::AppHandlePtr& app, const std::string& id, std::shared_ptr<CancelFlag> flag) {
    window_ = app->get_window(kMainWindow);
    if (!window_) return;
    listener_ = window_->listen(std::string(kCancelInProgressCompressionEvent),
                                [id, flag = std::move(flag)](const app::Event& e) {
                                  auto requested = parse_cancel_payload(e.payload);
                                  if (requested && *requested == id) flag->set();
                                });
  }
  ~JobCancelListener() {
    if (window_) window_->unlisten(listener_);
  }
  JobCancelListener(const JobCancelListener&) = delete;
  JobCancelListener& operator=(const JobCancelListener&) = delete;

 private:
  std::shared_ptr<app::Window> window_;
  app::EventId listener_ = 0;
};

// Removes the file at `path` when there is one; the system's text when it
// cannot be removed.
Result<void> remove_if_present(const fsys::path& path) {
  std::error_code ec;
  // Only look when there is something: on a read-only folder even the
  // removal of nothing fails, and ffmpeg then tells the better reason.
  if (!fsys::exists(fsys::symlink_status(path, ec))) return {};
  if (fsys::remove(path, ec) || !ec) return {};
  return err(platform::os_error_text(ec));
}

}  // namespace

bool validate_output_file(const fsys::path& path) {
  const std::string text = platform::path_to_string(path);
  std::error_code ec;
  const std::uintmax_t size = fsys::file_size(path, ec);
  if (ec) {
    logger().warn("Output file {} not found or unreadable: {}", text, platform::os_error_text(ec));
    return false;
  }
  if (size >= MIN_OUTPUT_BYTES) return true;
  logger().warn("Output file {} is only {} bytes \u2014 below minimum threshold of {} bytes", text, size,
                MIN_OUTPUT_BYTES);
  return false;
}

runtime::Task<Result<VideoCompressionResult>> compress_video(app::AppHandlePtr app, CompressVideoRequest request) {
  auto prepared = prepare_ffmpeg_context(app);
  if (!prepared) co_return err(std::move(prepared).error());
  FfmpegContext context = std::move(prepared).value();

  // A failed sweep must not stop the job.
  // Each co_await takes a named local: GCC 12 mishandles non-trivial
  // temporaries that live across a suspension.
  auto sweeping = fs::delete_stale_files(assets_dir_string(context), STALE_FILE_MAX_AGE_MS);
  auto swept = co_await std::move(sweeping);
  if (swept)
    log::target(kVideoCommandLogTarget).debug("[main] Stale files deleted. Number of deleted files = {}", swept->size());

  if (!is_accepted_extension(request.convertToExtension)) co_return err(std::string(kInvalidExtension));

  const std::string id = request.videoId ? *request.videoId : platform::short_id(21);
  if (!is_safe_file_stem(id)) co_return err(std::string(kInvalidVideoId));
  const std::string fileName = id + "." + request.convertToExtension;
  const fsys::path outputPath = context.assetsDir / fileName;
  const std::string outputText = platform::path_to_string(outputPath);

  // From here on the page may cancel the job, even while no run listens.
  auto jobCancel = std::make_shared<CancelFlag>();
  JobCancelListener cancelListener(app, id, jobCancel);

  const EncoderSelection selection = select_video_encoder(context, request.preferredEncoder);
  EncoderKind encoder = selection.kind;
  bool didFallbackToCpu = selection.didFallbackToCpu;
  std::optional<std::string> fallbackReason;

  logger().info("Using encoder: {} ({}) requested={}", gpu::encoder_log_name(encoder),
                gpu::encoder_ffmpeg_name(encoder),
                request.preferredEncoder ? *request.preferredEncoder : std::string("<none>"));

  auto options_for = [&](EncoderKind kind) {
    CompressVideoOptions o;
    o.encoder = kind;
    o.quality = request.quality;
    o.shouldMuteVideo = request.shouldMuteVideo;
    o.dimensions = request.dimensions;
    o.fps = request.fps;
    o.transformsHistory = request.transformsHistory;
    return o;
  };
  auto answer = [&]() -> Result<VideoCompressionResult> {
    return VideoCompressionResult{fileName,
                                  outputText,
                                  std::string(gpu::encoder_id(encoder)),
                                  std::string(gpu::encoder_label(encoder)),
                                  didFallbackToCpu,
                                  fallbackReason};
  };

  // A file an earlier job with the same id left at the output path must not
  // pass for this job's output when this job's run writes nothing.
  if (auto cleared = remove_if_present(outputPath); !cleared) co_return err(std::move(cleared).error());
  // Any failure but a cancel leaves nothing of the job behind; a cancelled
  // job keeps what ffmpeg wrote.
  auto fail = [&](std::string text) -> Result<VideoCompressionResult> {
    if (text != kCancelled) (void)remove_if_present(outputPath);
    return err(std::move(text));
  };

  // A relative name is never read as one of ffmpeg's protocol URLs.
  const std::filesystem::path sourcePath = platform::path_from_string(request.videoPath);
  const std::string input = ffmpeg_input_argument(sourcePath.native());
  // ffmpeg takes a source that shrinks under it as a shorter video; the
  // stamp tells the job that what it read is not the user's file.
  const std::optional<platform::FileStamp> sourceStamp = platform::plain_file_stamp(sourcePath);
  auto sourceChanged = [&] { return sourceStamp && platform::plain_file_stamp(sourcePath) != sourceStamp; };

  auto args = build_compress_video_args(input, outputText, request.convertToExtension,
                                        request.presetName, options_for(encoder));
  auto first = run_ffmpeg_with_progress(context, std::move(args), id, fileName, jobCancel);
  Result<void> run = co_await std::move(first);
  if ((run || run.error() != kCancelled) && sourceChanged()) co_return fail(std::string(kSourceChanged));

  const std::string label(gpu::encoder_label(encoder));
  const std::string logName(gpu::encoder_log_name(encoder));
  if (!run) {
    if (run.error() == kCancelled) co_return err(std::string(kCancelled));
    if (!gpu::is_hardware(encoder)) co_return fail(std::move(run).error());
    fallbackReason = label + " failed: " + run.error();
    logger().warn("GPU encoder {} failed with error: {}. Will retry with CPU.", logName, run.error());
  } else if (validate_output_file(outputPath)) {
    co_return answer();
  } else {
    if (!gpu::is_hardware(encoder)) co_return fail(std::string(kInvalidOutput));
    std::error_code ec;
    std::uintmax_t n = fsys::file_size(outputPath, ec);
    if (ec) n = 0;
    fallbackReason = label + " produced invalid output (file size: " + std::to_string(n) +
                     " bytes). Retrying with CPU.";
    logger().warn("GPU encoder {} produced empty/invalid output ({} bytes). Will retry with CPU.", logName, n);
  }

  // The CPU retry, at most once.
  gpu::mark_encoder_failed(encoder);
  {
    std::error_code ec;
    const auto status = fsys::status(outputPath, ec);
    if (!ec && fsys::exists(status) && !fsys::remove(outputPath, ec) && ec)
      logger().warn("Failed to delete bad GPU output: {}", platform::os_error_text(ec));
  }
  // The first run's command already carries that run's arguments.
  auto fresh = make_ffmpeg_command(*context.app);
  if (!fresh) co_return fail("[ffmpeg-sidecar]: " + fresh.error());
  context.command = std::move(fresh).value();
  encoder = EncoderKind::Libx264;
  didFallbackToCpu = true;
  logger().info("Retrying compression with CPU (libx264)...");

  args = build_compress_video_args(input, outputText, request.convertToExtension, request.presetName,
                                   options_for(encoder));
  auto second = run_ffmpeg_with_progress(context, std::move(args), id, fileName, jobCancel);
  Result<void> retry = co_await std::move(second);
  if ((retry || retry.error() != kCancelled) && sourceChanged()) co_return fail(std::string(kSourceChanged));
  if (!retry) co_return fail(std::move(retry).error());
  if (!validate_output_file(outputPath)) co_return fail(std::string(kCpuAlsoInvalid));
  co_return answer();
}

}  // namespace vorlin::ffmpeg
