#pragma once
// Which H.264 encoders work on this machine, found by encoding one generated
// frame with each candidate (a probe), once per process on first need. The
// list of usable encoders and the default encoder derived from it are the
// two process-wide caches; each has its own lock, and whoever needs both
// takes the default-encoder lock first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/records.hpp"
#include "lib/sys/gpu/encoder_kind.hpp"
#include "platform/child_process.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::gpu {

// Extra probe arguments of the two NVENC modes.
extern const std::vector<std::string> NVENC_MODERN_PROBE_ARGS;  // -preset p7 -tune hq -multipass qres
extern const std::vector<std::string> NVENC_LEGACY_PROBE_ARGS;  // -preset slow -spatial-aq 1

// Encodes one black 256x256 frame from ffmpeg's colour source with `encoder`
// and throws it away; true when ffmpeg exits with code 0. The command is a
// fresh ffmpeg command, used once. Runs ffmpeg to completion, no time limit.
bool probe_encoder(platform::Command command, std::string_view encoder, const std::vector<std::string>& extra);
bool probe_encoder_plain(platform::Command command, std::string_view encoder);
bool probe_nvenc_modern(platform::Command command);
bool probe_nvenc_legacy(platform::Command command);

// A copy of the list of usable encoders, detecting it first when no
// detection has run yet in this process. The list starts with Libx264,
// then at most one NVENC mode, then Amf, then Qsv, each only when its probe
// succeeded. The test encodes run at the same time, each its own ffmpeg.
// Concurrent callers wait for the one detection.
std::vector<EncoderKind> detect_available_encoders(const app::AppHandle& app);

// The process-wide default encoder: the stored one, or else the first
// hardware entry of the list (detected now when needed), else Libx264,
// stored and logged. Holds the default-encoder lock throughout and the list
// lock inside it.
EncoderKind decide_best_encoder(const app::AppHandle& app);

// A real encode with `kind` failed: drop it from the list and clear the
// default, so the next context decides it again from what is left.
void mark_encoder_failed(EncoderKind kind);

// The body of the command get_available_video_encoders; never fails.
std::vector<EncoderInfo> get_available_video_encoders(const app::AppHandlePtr& app);

namespace detail {
// Tests need the state of a fresh process.
void reset_encoder_caches_for_tests();
std::optional<std::vector<EncoderKind>> available_encoders_snapshot();
EncoderKind best_encoder_snapshot();
}  // namespace detail

}  // namespace vorlin::gpu
