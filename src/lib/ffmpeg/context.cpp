#include "lib/ffmpeg/context.hpp"

#include <utility>

#include "lib/sys/gpu/detection.hpp"
#include "platform/paths.hpp"

namespace vorlin::ffmpeg {

Result<platform::Command> make_ffmpeg_command(const app::AppHandle& app) {
  return app.sidecar_command(app::kFfmpegProgram);
}

Result<FfmpegContext> prepare_ffmpeg_context(const app::AppHandlePtr& app) {
  if (!app) return err("[ffmpeg-sidecar]: no application handle");

  // When ffmpeg cannot even be named there is nothing to probe with; the
  // caches stay as they are and the step below reports the reason.
  gpu::EncoderKind defaultEncoder = gpu::EncoderKind::Libx264;
  if (make_ffmpeg_command(*app)) defaultEncoder = gpu::decide_best_encoder(*app);

  auto command = make_ffmpeg_command(*app);
  if (!command) return err("[ffmpeg-sidecar]: " + command.error());

  auto assetsDir = app::cache_folder(app->identifier());
  if (!assetsDir) return err("Application app directory is not setup correctly.");
  return FfmpegContext{app, std::move(command).value(), std::move(assetsDir).value(), defaultEncoder};
}

std::string assets_dir_string(const FfmpegContext& context) { return platform::path_to_string(context.assetsDir); }

}  // namespace vorlin::ffmpeg
