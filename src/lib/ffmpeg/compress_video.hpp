#pragma once
// The command that compresses or converts one video into the cache folder:
// context, stale-file sweep, container check, naming, encoder choice, the
// ffmpeg run with progress and cancel, the output check, and one retry on
// the CPU encoder when a hardware encode fails or leaves no usable file.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

// Files in the cache folder older than this go before each job.
inline constexpr std::uint64_t STALE_FILE_MAX_AGE_MS = 86'400'000;
// The smallest output that counts as a usable file.
inline constexpr std::uint64_t MIN_OUTPUT_BYTES = 1024;

// The log target of the video command module, where the sweep's record goes.
inline constexpr std::string_view kVideoCommandLogTarget = "lib::commands::ffmpeg";

inline constexpr std::string_view kInvalidExtension = "Invalid convert to extension.";
inline constexpr std::string_view kInvalidVideoId = "Invalid video id.";
inline constexpr std::string_view kInvalidOutput = "Compression produced an invalid output file.";
inline constexpr std::string_view kSourceChanged = "The video file changed while it was being compressed.";
inline constexpr std::string_view kCpuAlsoInvalid =
    "Compression failed: CPU encoder also produced an invalid output file.";

// True when the file (links followed) can be read and holds at least
// MIN_OUTPUT_BYTES bytes. Neither its format nor ffmpeg's exit status is
// examined.
bool validate_output_file(const std::filesystem::path& path);

// Runs as one task; the answer, or the error text for the page.
runtime::Task<Result<VideoCompressionResult>> compress_video(app::AppHandlePtr app, CompressVideoRequest request);

}  // namespace vorlin::ffmpeg
