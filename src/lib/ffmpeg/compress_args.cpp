#include "lib/ffmpeg/compress_args.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vorlin::ffmpeg {

using gpu::EncoderKind;
using Args = std::vector<std::string>;

int base_quality(std::uint16_t quality) {
  if (quality > 100) return 28;
  return 36 - (3 * static_cast<int>(quality)) / 25;
}

namespace {

// What a preset run asks of the output whatever codec writes it.
const Args kPresetOutputArgs = {"-pix_fmt", "yuv420p", "-movflags", "+faststart"};

// One of the table's argument texts as arguments; "{q}" becomes `quality`.
Args split_args(std::string_view text, std::string_view quality = {}) {
  Args args;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view arg = text.substr(at, end - at);
    if (!arg.empty()) args.emplace_back(arg == "{q}" ? quality : arg);
    at = end + 1;
  }
  return args;
}

}  // namespace

Args encoder_quality_args(EncoderKind encoder, std::uint16_t quality) {
  const gpu::EncoderRow* row = gpu::encoder_row(encoder);
  if (!row) return {};
  return split_args(row->qualityArgs, std::to_string(base_quality(quality) + row->qualityOffset));
}

Args encoder_tuning_args(EncoderKind encoder) {
  const gpu::EncoderRow* row = gpu::encoder_row(encoder);
  if (!row || row->tuningArgs.empty()) return {};
  Args a = split_args(row->tuningArgs);
  a.insert(a.end(), kPresetOutputArgs.begin(), kPresetOutputArgs.end());
  return a;
}

Args quality_preset_args(EncoderKind encoder) {
  const gpu::EncoderRow* row = gpu::encoder_row(encoder);
  return row ? split_args(row->qualityPresetArgs) : Args{};
}

Args speed_preset_args(EncoderKind encoder) {
  const gpu::EncoderRow* row = gpu::encoder_row(encoder);
  return row ? split_args(row->speedPresetArgs) : Args{};
}

namespace {

// VP9 per preset. One pass never builds alternate reference frames, so the
// look-ahead and alt-ref switches change nothing; the deadline and the speed
// step trade time for bytes. Under "good", libvpx 1.12 is fastest at step 4
// (5 and above run slower); "realtime" 4 still chooses modes by rate and
// distortion in half of good 4's time, for about 8 % more bytes at equal
// SSIM (realtime 5 and above: over 30 %). Each row lowers the CRF below the
// H.264 number by as many steps as keep at least the SSIM the slower
// settings used before gave, so the speed is not paid for in picture quality.
struct Vp9Setting {
  const char* deadline;
  const char* cpuUsed;
  int crfBelowBase;
};

// Thunderbolt: fast. Ironclad (and any other preset text): slower, smaller.
// No preset (a plain conversion): x264 runs at its default speed as for
// thunderbolt, so VP9 takes the fast step, one more CRF step lower to keep
// the SSIM of the slow step a conversion had before.
constexpr Vp9Setting kVp9Thunderbolt{"realtime", "4", 1};
constexpr Vp9Setting kVp9Ironclad{"good", "3", 1};
constexpr Vp9Setting kVp9Plain{"realtime", "4", 2};

const Vp9Setting& vp9_setting(const std::optional<std::string>& presetName) {
  if (!presetName) return kVp9Plain;
  return *presetName == "thunderbolt" ? kVp9Thunderbolt : kVp9Ironclad;
}

}  // namespace

Args vp9_args(const std::optional<std::string>& presetName, std::uint16_t quality) {
  // Rows in parallel inside four tile columns, on every core ("0": as many
  // threads as the machine has). The CRF and "-b:v 0" (constant quality) are
  // VP9's own: a hardware encoder's quality arguments mean nothing to libvpx,
  // which would otherwise fall back to its default CRF whatever the quality.
  const Vp9Setting& s = vp9_setting(presetName);
  return {"-crf",          std::to_string(base_quality(quality) - s.crfBelowBase),
          "-b:v",          "0",
          "-row-mt",       "1",
          "-tile-columns", "2",
          "-threads",      "0",
          "-deadline",     s.deadline,
          "-cpu-used",     s.cpuUsed};
}

namespace {

using nlohmann::json;

bool is_true(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A whole number that fits a signed 64-bit integer; numbers written with a
// fraction or an exponent do not count.
std::optional<std::int64_t> whole_degrees(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Half away from zero, then saturated into a signed 64-bit integer.
std::int64_t rounded(double v) {
  double r = std::round(v);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t crop_number(const json& crop, const char* key) {
  if (!crop.is_object()) return 0;
  auto it = crop.find(key);
  if (it == crop.end() || !it->is_number()) return 0;
  return rounded(it->get<double>());
}

}  // namespace

std::string build_video_filter(const std::optional<std::vector<TransformEntry>>& transformsHistory,
                               const std::optional<ImageDimensions>& dimensions) {
  std::vector<std::string> filters;
  std::optional<json> crop;
  if (transformsHistory) {
    for (const TransformEntry& entry : *transformsHistory) {
      const json& e = entry.json;
      if (!e.is_object()) continue;
      auto type_it = e.find("type");
      if (type_it == e.end() || !type_it->is_string()) continue;
      const std::string& type = type_it->get_ref<const std::string&>();
      auto value_it = e.find("value");
      const json none;  // null
      const json& value = value_it == e.end() ? none : *value_it;
      if (type == "flip") {
        if (!value.is_object()) continue;
        if (is_true(value, "horizontal")) filters.emplace_back("hflip");
        if (is_true(value, "vertical")) filters.emplace_back("vflip");
      } else if (type == "rotate") {
        auto degrees = whole_degrees(value);
        if (!degrees) continue;
        switch (*degrees % 360) {
          case 90:
          case -270:
            filters.emplace_back("transpose=1");
            break;
          case 180:
          case -180:
            filters.emplace_back("hflip,vflip");
            break;
          case 270:
          case -90:
            filters.emplace_back("transpose=2");
            break;
          default:
            break;
        }
      } else if (type == "crop") {
        crop = value;
      }
    }
  }
  if (crop) {
    filters.push_back("crop=" + std::to_string(crop_number(*crop, "width")) + ":" +
                      std::to_string(crop_number(*crop, "height")) + ":" + std::to_string(crop_number(*crop, "left")) +
                      ":" + std::to_string(crop_number(*crop, "top")));
  }

  std::string transforms;
  for (const auto& f : filters) {
    if (!transforms.empty()) transforms += ",";
    transforms += f;
  }
  std::string size;
  if (dimensions)
    size = "scale=" + std::to_string(dimensions->width) + ":" + std::to_string(dimensions->height) + "," +
           std::string(EVEN_SIZE_PAD);
  else
    size = std::string(EVEN_SIZE_PAD);
  return transforms.empty() ? size : transforms + "," + size;
}

std::vector<std::string> build_compress_video_args(std::string_view input, std::string_view output,
                                                   std::string_view extension,
                                                   const std::optional<std::string>& presetName,
                                                   const CompressVideoOptions& options) {
  const EncoderKind enc = options.encoder;
  const std::string codec(gpu::encoder_ffmpeg_name(enc));
  auto append = [](Args& to, const Args& from) { to.insert(to.end(), from.begin(), from.end()); };

  Args a = {"-i", std::string(input), "-hide_banner", "-progress", "-", "-nostats", "-loglevel", "error"};
  if (extension == "webm") {
    // WebM is always VP9, so the chosen H.264 encoder's own options stay
    // out: libvpx shares some of their names ("-tune", "-quality") with
    // other meanings and refuses to open on their values.
    if (presetName) append(a, kPresetOutputArgs);
    append(a, {"-c:v", "libvpx-vp9"});
    append(a, vp9_args(presetName, options.quality));
  } else if (!presetName) {
    append(a, {"-c:v", codec});
    append(a, encoder_quality_args(enc, options.quality));
  } else if (*presetName == "thunderbolt") {
    append(a, encoder_tuning_args(enc));
    append(a, {"-c:v", codec});
    append(a, encoder_quality_args(enc, options.quality));
    append(a, speed_preset_args(enc));
  } else {
    append(a, encoder_tuning_args(enc));
    append(a, {"-c:v", codec});
    append(a, quality_preset_args(enc));
    append(a, encoder_quality_args(enc, options.quality));
  }

  const std::string chain = build_video_filter(options.transformsHistory, options.dimensions);
  append(a, {"-vf", chain});
  if (options.fps) append(a, {"-r", *options.fps});
  if (options.shouldMuteVideo) a.emplace_back("-an");
  append(a, {std::string(output), "-y"});

  const std::string line = std::string(kFinalVfFilterLead) + chain + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return a;
}

}  // namespace vorlin::ffmpeg
