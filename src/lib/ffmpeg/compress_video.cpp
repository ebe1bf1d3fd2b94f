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
bool is_safe_file_stem(const std::string& id) { return id.find_first_of(std::string("/\\\0", 3)) == std::string::npos; }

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
  return err(ErrorKind::Io, platform::os_error_text(ec));
}

// What one job knows from its request on: its names, where its output goes,
// the source it reads and the page's cancel.
struct VideoJob {
  CompressVideoRequest request;
  std::string id;
  std::string fileName;
  fsys::path outputPath;
  std::string outputText;
  fsys::path sourcePath;
  // ffmpeg's input argument: a relative name is never read as one of
  // ffmpeg's protocol URLs.
  std::string input;
  // ffmpeg takes a source that shrinks under it as a shorter video; the
  // stamp tells the job that what it read is not the user's file.
  std::optional<platform::FileStamp> sourceStamp;
  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();

  bool source_changed() const { return sourceStamp && platform::plain_file_stamp(sourcePath) != sourceStamp; }
};

// The container check and the names: the job's id, its file in the cache
// folder and its source.
Result<VideoJob> name_job(const FfmpegContext& context, CompressVideoRequest request) {
  if (!is_accepted_extension(request.convertToExtension))
    return err(ErrorKind::InvalidArgument, std::string(kInvalidExtension));
  VideoJob job;
  job.id = request.videoId ? *request.videoId : platform::short_id(21);
  if (!is_safe_file_stem(job.id)) return err(ErrorKind::InvalidArgument, std::string(kInvalidVideoId));
  job.fileName = job.id + "." + request.convertToExtension;
  job.outputPath = context.assetsDir / job.fileName;
  job.outputText = platform::path_to_string(job.outputPath);
  job.request = std::move(request);
  return job;
}

// Read once the output path is cleared, just before the first run.
void stamp_source(VideoJob& job) {
  job.sourcePath = platform::path_from_string(job.request.videoPath);
  job.input = ffmpeg_input_argument(job.sourcePath.native());
  job.sourceStamp = platform::plain_file_stamp(job.sourcePath);
}

CompressVideoOptions options_for(const CompressVideoRequest& request, EncoderKind kind) {
  CompressVideoOptions o;
  o.encoder = kind;
  o.quality = request.quality;
  o.shouldMuteVideo = request.shouldMuteVideo;
  o.dimensions = request.dimensions;
  o.fps = request.fps;
  o.transformsHistory = request.transformsHistory;
  return o;
}

// How one run of ffmpeg ended, as the job decides on it.
enum class RunEnd {
  Usable,    // a file the job can answer with
  Unusable,  // ffmpeg succeeded but left no usable file
  Failed,    // ffmpeg failed
  Final,     // cancelled, or the source changed: no retry
};

struct RunOutcome {
  RunEnd end;
  Error failure;  // for Failed and Final
};

// The steps every run takes: its arguments, the run with progress and
// cancel, the source check, the output check.
runtime::Task<RunOutcome> encode_once(FfmpegContext& context, const VideoJob& job, EncoderKind kind) {
  auto args = build_compress_video_args(job.input, job.outputText, job.request.convertToExtension,
                                        job.request.presetName, options_for(job.request, kind));
  // Each co_await takes a named local: GCC 12 mishandles non-trivial
  // temporaries that live across a suspension.
  auto running = run_ffmpeg_with_progress(context, std::move(args), job.id, job.fileName, job.cancel);
  Result<void> run = co_await std::move(running);
  if (!run && run.kind() == ErrorKind::Cancelled) co_return RunOutcome{RunEnd::Final, std::move(run).failure()};
  if (job.source_changed()) co_return RunOutcome{RunEnd::Final, err(ErrorKind::Io, std::string(kSourceChanged))};
  if (!run) co_return RunOutcome{RunEnd::Failed, std::move(run).failure()};
  if (!validate_output_file(job.outputPath)) co_return RunOutcome{RunEnd::Unusable, {}};
  co_return RunOutcome{RunEnd::Usable, {}};
}

// Why the hardware run gives way to the CPU, for the page; logged too.
std::string fallback_reason(EncoderKind encoder, const RunOutcome& first, const fsys::path& outputPath) {
  const std::string label(gpu::encoder_label(encoder));
  const std::string_view logName = gpu::encoder_log_name(encoder);
  if (first.end == RunEnd::Failed) {
    logger().warn("GPU encoder {} failed with error: {}. Will retry with CPU.", logName, first.failure.text);
    return label + " failed: " + first.failure.text;
  }
  std::error_code ec;
  std::uintmax_t n = fsys::file_size(outputPath, ec);
  if (ec) n = 0;
  logger().warn("GPU encoder {} produced empty/invalid output ({} bytes). Will retry with CPU.", logName, n);
  return label + " produced invalid output (file size: " + std::to_string(n) + " bytes). Retrying with CPU.";
}

// Before the CPU retry: the failed encoder is not chosen again, its output
// goes, and the run gets a fresh command (the first run's command already
// carries that run's arguments).
Result<void> prepare_cpu_retry(FfmpegContext& context, EncoderKind failed, const fsys::path& outputPath) {
  gpu::mark_encoder_failed(failed);
  std::error_code ec;
  const auto status = fsys::status(outputPath, ec);
  if (!ec && fsys::exists(status) && !fsys::remove(outputPath, ec) && ec)
    logger().warn("Failed to delete bad GPU output: {}", platform::os_error_text(ec));
  auto fresh = make_ffmpeg_command(*context.app);
  if (!fresh) return err("[ffmpeg-sidecar]: " + fresh.error());
  context.command = std::move(fresh).value();
  return {};
}

// Any failure but a cancel leaves nothing of the job behind; a cancelled
// job keeps what ffmpeg wrote.
Error failed_job(const VideoJob& job, Error failure) {
  if (failure.kind != ErrorKind::Cancelled) (void)remove_if_present(job.outputPath);
  return failure;
}

VideoCompressionResult answer(const VideoJob& job, EncoderKind encoder, bool didFallbackToCpu,
                              std::optional<std::string> fallbackReason) {
  return VideoCompressionResult{job.fileName,
                                job.outputText,
                                std::string(gpu::encoder_id(encoder)),
                                std::string(gpu::encoder_label(encoder)),
                                didFallbackToCpu,
                                std::move(fallbackReason)};
}

// A failed sweep must not stop the job.
runtime::Task<void> sweep_stale_files(const FfmpegContext& context) {
  auto sweeping = fs::delete_stale_files(assets_dir_string(context), STALE_FILE_MAX_AGE_MS);
  auto swept = co_await std::move(sweeping);
  if (swept)
    log::target(kVideoCommandLogTarget)
        .debug("[main] Stale files deleted. Number of deleted files = {}", swept->size());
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
  if (!prepared) co_return std::move(prepared).failure();
  FfmpegContext context = std::move(prepared).value();
  auto sweeping = sweep_stale_files(context);
  co_await std::move(sweeping);

  auto named = name_job(context, std::move(request));
  if (!named) co_return std::move(named).failure();
  VideoJob job = std::move(named).value();
  // From here on the page may cancel the job, even while no run listens.
  JobCancelListener cancelListener(app, job.id, job.cancel);

  const EncoderSelection selection = select_video_encoder(context, job.request.preferredEncoder);
  const EncoderKind encoder = selection.kind;
  logger().info("Using encoder: {} ({}) requested={}", gpu::encoder_log_name(encoder),
                gpu::encoder_ffmpeg_name(encoder),
                job.request.preferredEncoder ? *job.request.preferredEncoder : std::string("<none>"));

  // A file an earlier job with the same id left at the output path must not
  // pass for this job's output when this job's run writes nothing.
  if (auto cleared = remove_if_present(job.outputPath); !cleared) co_return std::move(cleared).failure();
  stamp_source(job);

  auto firstRun = encode_once(context, job, encoder);
  RunOutcome first = co_await std::move(firstRun);
  if (first.end == RunEnd::Usable) co_return answer(job, encoder, selection.didFallbackToCpu, std::nullopt);
  if (first.end == RunEnd::Final || !gpu::is_hardware(encoder)) {
    if (first.end == RunEnd::Unusable) first.failure = err(ErrorKind::Codec, std::string(kInvalidOutput));
    co_return failed_job(job, std::move(first.failure));
  }

  // The CPU retry, at most once.
  std::string reason = fallback_reason(encoder, first, job.outputPath);
  if (auto ready = prepare_cpu_retry(context, encoder, job.outputPath); !ready)
    co_return failed_job(job, std::move(ready).failure());
  logger().info("Retrying compression with CPU (libx264)...");
  auto retryRun = encode_once(context, job, EncoderKind::Libx264);
  RunOutcome retry = co_await std::move(retryRun);
  if (retry.end == RunEnd::Usable) co_return answer(job, EncoderKind::Libx264, true, std::move(reason));
  if (retry.end == RunEnd::Unusable) retry.failure = err(ErrorKind::Codec, std::string(kCpuAlsoInvalid));
  co_return failed_job(job, std::move(retry.failure));
}

}  // namespace vorlin::ffmpeg
