#include "lib/sys/gpu/detection.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "lib/common/utf8.hpp"
#include "lib/log/log.hpp"

namespace vorlin::gpu {

const std::vector<std::string> NVENC_MODERN_PROBE_ARGS = {"-preset", "p7", "-tune", "hq", "-multipass", "qres"};
const std::vector<std::string> NVENC_LEGACY_PROBE_ARGS = {"-preset", "slow", "-spatial-aq", "1"};

namespace {

spdlog::logger& gpu_log() { return log::target(log::kGpu); }

// Lock order: g_best_mu before g_available_mu, never the other way round.
std::mutex g_best_mu;
EncoderKind g_best = EncoderKind::None;  // guarded by g_best_mu

std::mutex g_available_mu;
std::optional<std::vector<EncoderKind>> g_available;  // guarded by g_available_mu

// ["-preset", "p7"]: the extra arguments as they appear in the debug record.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::optional<platform::Command> fresh_command(const app::AppHandle& app) {
  auto cmd = app.sidecar_command(app::kFfmpegProgram);
  if (!cmd) return std::nullopt;
  return std::move(cmd).value();
}

// A probe's test encode, started on its own thread; judged later, so the
// test encodes of a detection run side by side while their records are
// still written in detection order.
struct StartedProbe {
  std::string encoder;
  std::vector<std::string> extra;
  std::future<Result<platform::Output>> run;  // not valid when no command could be made
};

void add_probe_args(platform::Command& command, std::string_view encoder, const std::vector<std::string>& extra) {
  command.args({"-f", "lavfi", "-i", "color=c=black:s=256x256", "-c:v", std::string(encoder)});
  command.args(extra);
  command.args({"-vframes", "1", "-f", "null", "-"});
}

std::future<Result<platform::Output>> run_now(const platform::Command& command) {
  std::promise<Result<platform::Output>> done;
  done.set_value(command.output());
  return done.get_future();
}

StartedProbe start_probe(const app::AppHandle& app, std::string_view encoder, const std::vector<std::string>& extra) {
  StartedProbe p{std::string(encoder), extra, {}};
  auto cmd = fresh_command(app);
  if (!cmd) return p;
  add_probe_args(*cmd, encoder, extra);
  try {
    p.run = std::async(std::launch::async, [c = *cmd]() { return c.output(); });
  } catch (const std::system_error&) {
    p.run = run_now(*cmd);  // no thread to be had: this one runs in turn
  }
  return p;
}

// Waits for the test encode and logs its failure; a probe whose command
// could not be made counts as failed.
bool judge_probe(StartedProbe& p) {
  if (!p.run.valid()) return false;
  auto out = p.run.get();
  if (!out) {
    gpu_log().warn("Failed to execute FFmpeg for {} test: {}", p.encoder, out.error());
    return false;
  }
  if (!out->status.success()) {
    gpu_log().debug("Encoder {} (extra: {}) failed dummy test. Status: {}, Stderr: {}", p.encoder, quoted_list(p.extra),
                    out->status.to_string(), utf8::sanitize(out->stderr_bytes));
    return false;
  }
  return true;
}

// The detection itself; the caller holds g_available_mu. All four test
// encodes start at once, so the first video command waits for the slowest
// of them rather than their sum. The legacy NVENC mode is only looked at
// when the modern one failed; when the modern one works, the legacy result
// is dropped unread and unlogged.
std::vector<EncoderKind> detect_locked(const app::AppHandle& app) {
  if (g_available) return *g_available;

  StartedProbe modern = start_probe(app, "h264_nvenc", NVENC_MODERN_PROBE_ARGS);
  StartedProbe legacy = start_probe(app, "h264_nvenc", NVENC_LEGACY_PROBE_ARGS);
  StartedProbe amf = start_probe(app, "h264_amf", {});
  StartedProbe qsv = start_probe(app, "h264_qsv", {});

  std::vector<EncoderKind> list{EncoderKind::Libx264};
  if (judge_probe(modern)) {
    list.push_back(EncoderKind::Nvenc);
    gpu_log().info("Modern NVENC detected (p7/tune hq/multipass supported)");
    if (legacy.run.valid()) legacy.run.wait();
  } else if (judge_probe(legacy)) {
    list.push_back(EncoderKind::NvencLegacy);
    gpu_log().info("Legacy NVENC detected (using slow/fast presets for compatibility)");
  } else {
    gpu_log().info("No working NVENC encoder found");
  }
  if (judge_probe(amf)) list.push_back(EncoderKind::Amf);
  if (judge_probe(qsv)) list.push_back(EncoderKind::Qsv);

  g_available = list;
  return list;
}

}  // namespace

bool probe_encoder(platform::Command command, std::string_view encoder, const std::vector<std::string>& extra) {
  add_probe_args(command, encoder, extra);
  StartedProbe p{std::string(encoder), extra, run_now(command)};
  return judge_probe(p);
}

bool probe_encoder_plain(platform::Command command, std::string_view encoder) {
  return probe_encoder(std::move(command), encoder, {});
}

bool probe_nvenc_modern(platform::Command command) {
  return probe_encoder(std::move(command), "h264_nvenc", NVENC_MODERN_PROBE_ARGS);
}

bool probe_nvenc_legacy(platform::Command command) {
  return probe_encoder(std::move(command), "h264_nvenc", NVENC_LEGACY_PROBE_ARGS);
}

std::vector<EncoderKind> detect_available_encoders(const app::AppHandle& app) {
  std::lock_guard lk(g_available_mu);
  return detect_locked(app);
}

EncoderKind decide_best_encoder(const app::AppHandle& app) {
  std::lock_guard best_lk(g_best_mu);
  if (g_best != EncoderKind::None) return g_best;

  std::vector<EncoderKind> list;
  {
    std::lock_guard avail_lk(g_available_mu);
    list = detect_locked(app);
  }
  EncoderKind best = EncoderKind::Libx264;
  for (EncoderKind k : list)
    if (k != EncoderKind::Libx264) {
      best = k;
      break;
    }
  gpu_log().info("Cached best H.264 encoder: {} ({})", encoder_log_name(best), encoder_ffmpeg_name(best));
  g_best = best;
  return best;
}

void mark_encoder_failed(EncoderKind kind) {
  gpu_log().warn("Marking encoder {} as failed at runtime", encoder_log_name(kind));
  {
    std::lock_guard lk(g_available_mu);
    if (g_available) std::erase(*g_available, kind);
  }
  {
    std::lock_guard lk(g_best_mu);
    g_best = EncoderKind::None;
  }
}

std::vector<EncoderInfo> get_available_video_encoders(const app::AppHandlePtr& app) {
  // Without a way to start ffmpeg there is nothing to probe; the caches are
  // left for a later call that can.
  if (!app || !fresh_command(*app)) return collect_encoder_infos({EncoderKind::Libx264});
  return collect_encoder_infos(detect_available_encoders(*app));
}

namespace detail {

void reset_encoder_caches_for_tests() {
  std::scoped_lock lk(g_best_mu, g_available_mu);
  g_best = EncoderKind::None;
  g_available.reset();
}

std::optional<std::vector<EncoderKind>> available_encoders_snapshot() {
  std::lock_guard lk(g_available_mu);
  return g_available;
}

EncoderKind best_encoder_snapshot() {
  std::lock_guard lk(g_best_mu);
  return g_best;
}

}  // namespace detail

}  // namespace vorlin::gpu
