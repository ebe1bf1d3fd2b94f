#pragma once
// The encoder a compression job will use: the page's request when that
// encoder was detected (or the other NVENC mode when only that one was),
// else the context's default; a hardware encoder is then confirmed by a
// live one-frame test encode just before the job.

#include <optional>
#include <string>

#include "lib/ffmpeg/context.hpp"
#include "lib/sys/gpu/encoder_kind.hpp"

namespace vorlin::ffmpeg {

struct EncoderSelection {
  gpu::EncoderKind kind;  // never None, never VideoToolbox
  // True only when the page named a specific encoder other than the CPU
  // and the job nevertheless runs on libx264.
  bool didFallbackToCpu;
};

// `preferred` absent, blank, "auto" in any letter case or naming no encoder
// means the default encoder. Neither encoder cache is changed here.
EncoderSelection select_video_encoder(const FfmpegContext& context, const std::optional<std::string>& preferred);

// `kind` itself when its live probe succeeds, NvencLegacy when Nvenc failed
// but its legacy mode works, else Libx264. Libx264 is never probed.
gpu::EncoderKind verify_encoder_live(const FfmpegContext& context, gpu::EncoderKind kind);

}  // namespace vorlin::ffmpeg
