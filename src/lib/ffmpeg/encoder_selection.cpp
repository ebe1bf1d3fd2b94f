/*
 * Chooses and confirms the encoder for one compression job. select_video_encoder cleans up the
 * page's encoder name with a small UTF-8 decoder that trims Unicode white space, then takes the
 * request, the other NVENC mode, or the context's default, depending on what detection reported.
 * verify_encoder_live then test-runs any hardware choice with live_probe, which makes a fresh
 * ffmpeg command for each probe. When a probe fails, the result falls back to libx264.
 */
#include "lib/ffmpeg/encoder_selection.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "lib/log/log.hpp"
#include "lib/sys/gpu/detection.hpp"

namespace vorlin::ffmpeg {

using gpu::EncoderKind;

namespace {

spdlog::logger& ffmpeg_log() { return log::target(log::kFfmpeg); }

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence starting at s[i] and its code
// point; 0 when the bytes there are not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  // Every continuation byte is checked to be 10xxxxxx, and each one adds 6 bits. For example, E2
  // 80 AF gives 0x02, then 0x80, then 0x202F.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // The length is checked before any continuation byte is read, so a sequence cut off at the end
  // of the string returns 0 and never reads past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return len;
}

// Start of the code point that ends just before s[end]; npos when the bytes
// there do not end a well-formed sequence.
std::size_t start_before(std::string_view s, std::size_t end, char32_t& cp) {
  // Steps back over continuation bytes, up to four of them. The first lead byte found must decode
  // to exactly the bytes up to `end`. A lead byte claiming a different length, or four
  // continuation bytes in a row, gives npos.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    if (decode_at(s, start, cp) == len) return start;
    return std::string_view::npos;
  }
  return std::string_view::npos;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  char32_t cp = 0;
  while (begin < end) {
    std::size_t len = decode_at(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = start_before(s, end, cp);
    // The `start < begin` test keeps the trailing trim from reaching the part the leading trim
    // already removed. Trimming stops at the first malformed sequence, which is kept as it is.
    if (start == std::string_view::npos || start < begin || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so any non-ASCII byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A live probe counts as failed when its fresh command cannot be made.
template <class Probe>
bool live_probe(const FfmpegContext& context, Probe probe) {
  // With no app handle or no command, the probe counts as failed and the caller falls back to
  // libx264. A fresh command is made because a context command serves only one run.
  if (!context.app) return false;
  auto command = make_ffmpeg_command(*context.app);
  if (!command) return false;
  return probe(std::move(command).value());
}

bool contains(const std::vector<EncoderKind>& list, EncoderKind kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

}  // namespace

EncoderKind verify_encoder_live(const FfmpegContext& context, EncoderKind kind) {
  bool works = false;
  switch (kind) {
    case EncoderKind::Libx264:
    // None is never probed and maps straight to the CPU encoder.
    case EncoderKind::None:
      return EncoderKind::Libx264;
    case EncoderKind::Nvenc:
      if (live_probe(context, gpu::probe_nvenc_modern)) return EncoderKind::Nvenc;
      ffmpeg_log().warn("Modern NVENC failed live probe. Trying legacy NVENC (compatible presets)...");
      if (live_probe(context, gpu::probe_nvenc_legacy)) {
        ffmpeg_log().info("Legacy NVENC works — using compatible mode for this GPU.");
        return EncoderKind::NvencLegacy;
      }
      // Both NVENC modes failed, so `works` stays false and the warning below applies.
      break;
    case EncoderKind::NvencLegacy:
      works = live_probe(context, gpu::probe_nvenc_legacy);
      break;
    case EncoderKind::Amf:
    case EncoderKind::Qsv:
    case EncoderKind::VideoToolbox: {
      const std::string_view name = gpu::encoder_ffmpeg_name(kind);
      works = live_probe(context, [name](platform::Command c) { return gpu::probe_encoder_plain(std::move(c), name); });
      break;
    }
  }
  if (works) return kind;
  ffmpeg_log().warn("Encoder {} failed live probe. Falling back to CPU.", gpu::encoder_log_name(kind));
  return EncoderKind::Libx264;
}

EncoderSelection select_video_encoder(const FfmpegContext& context, const std::optional<std::string>& preferred) {
  const auto use_default = [&] {
    return EncoderSelection{verify_encoder_live(context, context.defaultEncoder), false};
  };
  if (!preferred) return use_default();

  const std::string_view name = trim_white_space(*preferred);
  const EncoderKind requested = gpu::parse_encoder_kind(name);
  if (name.empty() || equals_ignore_ascii_case(name, "auto") || requested == EncoderKind::None) return use_default();

  // libx264 is used without detection or a probe, and it is not reported as a fallback.
  if (requested == EncoderKind::Libx264) return EncoderSelection{EncoderKind::Libx264, false};

  // With no app handle, the list holds only libx264, so any hardware request falls to the default.
  const std::vector<EncoderKind> available =
      context.app ? gpu::detect_available_encoders(*context.app) : std::vector<EncoderKind>{EncoderKind::Libx264};

  // An unavailable request with no NVENC sibling keeps the context default, which is then probed
  // like any other choice.
  EncoderKind chosen = context.defaultEncoder;
  const auto substitute = [&](EncoderKind other) {
    ffmpeg_log().info("Requested {} not available, using {} instead", gpu::encoder_log_name(requested),
                      gpu::encoder_log_name(other));
    chosen = other;
  };
  if (contains(available, requested))
    chosen = requested;
  else if (requested == EncoderKind::Nvenc && contains(available, EncoderKind::NvencLegacy))
    substitute(EncoderKind::NvencLegacy);
  else if (requested == EncoderKind::NvencLegacy && contains(available, EncoderKind::Nvenc))
    substitute(EncoderKind::Nvenc);

  const EncoderKind verified = verify_encoder_live(context, chosen);
  // Any verification that ends on libx264 sets didFallbackToCpu, even when the default itself was
  // libx264.
  return EncoderSelection{verified, verified == EncoderKind::Libx264};
}

}  // namespace vorlin::ffmpeg
