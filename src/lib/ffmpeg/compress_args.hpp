#pragma once
// The ffmpeg argument list of one compression run: rate control, tuning and
// speed per encoder, the quality mapping, the filter chain made from the
// page's crop/rotate/flip history, the target size, the frame rate, the
// webm codec (VP9 whatever encoder was chosen) and muting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/records.hpp"
#include "lib/sys/gpu/encoder_kind.hpp"

namespace vorlin::ffmpeg {

// Pads each side up to an even number of pixels; H.264 in 4:2:0 needs it.
inline constexpr std::string_view EVEN_SIZE_PAD = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

// The lead of the one diagnostic line the builder prints on standard output.
inline constexpr std::string_view kFinalVfFilterLead = ">>>>>Final vf filter ";

struct CompressVideoOptions {
  gpu::EncoderKind encoder = gpu::EncoderKind::Libx264;
  // 0 to 100 pick a quality; anything above 100 means the default quality.
  std::uint16_t quality = 101;
  bool shouldMuteVideo = false;
  // Scale to exactly this size.
  std::optional<ImageDimensions> dimensions;
  // Output frame rate, handed to ffmpeg unchanged.
  std::optional<std::string> fps;
  // The page's edit history in the order the user made the edits.
  std::optional<std::vector<TransformEntry>> transformsHistory;
};

// The base quality number: 28 above 100, else 36 - floor(3 * quality / 25),
// so always within 24 to 36.
int base_quality(std::uint16_t quality);

std::vector<std::string> encoder_quality_args(gpu::EncoderKind encoder, std::uint16_t quality);
// Each followed by the pixel format and faststart arguments.
std::vector<std::string> encoder_tuning_args(gpu::EncoderKind encoder);
std::vector<std::string> quality_preset_args(gpu::EncoderKind encoder);
std::vector<std::string> speed_preset_args(gpu::EncoderKind encoder);
// The video encoder part of a webm run, after "-c:v libvpx-vp9" and in place
// of every H.264 encoder argument: VP9's own constant quality from the same
// quality number, its threading, its deadline and speed step per preset.
std::vector<std::string> vp9_args(const std::optional<std::string>& presetName, std::uint16_t quality);

// The "-vf" chain: flips and rotations in the order made, then the last
// crop (measured on the turned frame), then the scaling, then the padding.
// Pure; does not print.
std::string build_video_filter(const std::optional<std::vector<TransformEntry>>& transformsHistory,
                               const std::optional<ImageDimensions>& dimensions);

// The arguments after the program name. Prints ">>>>>Final vf filter " and
// the chain on standard output on every call; otherwise free of effects.
std::vector<std::string> build_compress_video_args(std::string_view input, std::string_view output,
                                                   std::string_view extension,
                                                   const std::optional<std::string>& presetName,
                                                   const CompressVideoOptions& options);

}  // namespace vorlin::ffmpeg
