#pragma once
// What every video command (and the cache command) works from: its own
// reference to the application, the command that starts the shipped ffmpeg,
// the cache folder and the default encoder. Built afresh for each call.

#include <filesystem>
#include <string>

#include "lib/common/result.hpp"
#include "lib/sys/gpu/encoder_kind.hpp"
#include "platform/child_process.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

// The label of the one window whose events the video commands use.
inline constexpr std::string_view kMainWindow = "main";

struct FfmpegContext {
  app::AppHandlePtr app;
  // The ffmpeg program with no arguments yet and all three streams piped.
  // It serves one run: the run appends its arguments to it.
  platform::Command command;
  // The cache folder: app-data folder / identifier / "assets". Not created
  // or checked here.
  std::filesystem::path assetsDir;
  // Always a real encoder (never gpu::EncoderKind::None).
  gpu::EncoderKind defaultEncoder;
};

// The command of the shipped ffmpeg; does not check that the program exists.
Result<platform::Command> make_ffmpeg_command(const app::AppHandle& app);

// Decides the default encoder first (running the encoder detection when no
// detection has run yet in this process), then makes the context's command
// and cache folder. Fails with "[ffmpeg-sidecar]: " and the reason when the
// command cannot be made, or "Application app directory is not setup
// correctly." when the app-data folder cannot be resolved.
Result<FfmpegContext> prepare_ffmpeg_context(const app::AppHandlePtr& app);

// The cache folder as text, native separators, invalid UTF-8 replaced.
std::string assets_dir_string(const FfmpegContext& context);

}  // namespace vorlin::ffmpeg
