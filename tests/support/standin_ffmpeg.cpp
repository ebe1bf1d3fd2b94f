/*
 * Copies the standin_ffmpeg.sh script into a private temporary folder as the program the
 * InProcessApp finds there, and keeps standin.conf beside it for the script to read. Every setter
 * rewrites the whole config from modes_ and bytes_, so the file always matches the object. calls()
 * reads back the "calls" file, where each call is a decimal count line followed by that many
 * NUL-terminated arguments.
 */
#include "support/standin_ffmpeg.hpp"

#include <stdexcept>

// Unconfigured encoders run the real ffmpeg, so its path must be known.
static_assert(sizeof(VORLIN_SYSTEM_FFMPEG) > 1, "the real ffmpeg was not found at configure time");

namespace vorlin::test {

namespace fs = std::filesystem;

namespace {

// Gives the word written into standin.conf for each mode; a value outside the enum falls through
// to "fail".
const char* mode_text(StandinMode m) {
  switch (m) {
    case StandinMode::Fail:
      return "fail";
    case StandinMode::Ok:
      return "ok";
    case StandinMode::Short:
      return "short";
    case StandinMode::EncodeFail:
      return "encode-fail";
    case StandinMode::Meet:
      return "meet";
  }
  return "fail";
}

}  // namespace

StandinFfmpeg::StandinFfmpeg() {
  fs::copy_file(fs::path(VORLIN_SOURCE_DIR) / "tests" / "support" / "standin_ffmpeg.sh", program());
  // Replace sets the mode to 0750; the owner's execute bit is what lets the script be started.
  fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  write_conf();
  app_ = std::make_shared<app::InProcessApp>(dir_.path());
}

// A key already present keeps its position and only has its mode changed, so each key appears once
// in the config.
void StandinFfmpeg::set(const std::string& key, StandinMode mode) {
  for (auto& [k, m] : modes_)
    if (k == key) {
      m = mode;
      write_conf();
      return;
    }
  modes_.emplace_back(key, mode);
  write_conf();
}

void StandinFfmpeg::set_output_bytes(std::size_t bytes) {
  bytes_ = bytes;
  write_conf();
}

void StandinFfmpeg::remove_program() { fs::remove(program()); }

void StandinFfmpeg::write_conf() const {
  std::string conf = "real=" VORLIN_SYSTEM_FFMPEG "\nbytes=" + std::to_string(bytes_) + "\n";
  for (const auto& [k, m] : modes_) conf += k + "=" + mode_text(m) + "\n";
  write_file(dir_.path() / "standin.conf", conf);
}

// For example, the data "2\n-i\0a.mp4\0" yields one call {"-i", "a.mp4"}. A missing file means no
// calls, and a count line or argument without its terminator throws.
std::vector<std::vector<std::string>> StandinFfmpeg::calls() const {
  std::vector<std::vector<std::string>> out;
  const fs::path file = dir_.path() / "calls";
  if (!fs::exists(file)) return out;
  const std::string data = read_file(file);
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) throw std::runtime_error("stand-in calls file is cut short");
    std::size_t count = std::stoul(data.substr(pos, nl - pos));
    pos = nl + 1;
    std::vector<std::string> call;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t nul = data.find('\0', pos);
      if (nul == std::string::npos) throw std::runtime_error("stand-in calls file is cut short");
      call.push_back(data.substr(pos, nul - pos));
      pos = nul + 1;
    }
    out.push_back(std::move(call));
  }
  return out;
}

void StandinFfmpeg::clear_calls() {
  std::error_code ec;
  // The error_code overload makes clearing when nothing was recorded a no-op instead of a throw.
  fs::remove(dir_.path() / "calls", ec);
}

std::string StandinFfmpeg::value_after(const std::vector<std::string>& call, std::string_view flag) {
  // Stopping one short of the end means a flag given as the last argument has no value and yields
  // an empty string.
  for (std::size_t i = 0; i + 1 < call.size(); ++i)
    if (call[i] == flag) return call[i + 1];
  return {};
}

bool StandinFfmpeg::is_probe(const std::vector<std::string>& call) { return !call.empty() && call.back() == "-"; }

}  // namespace vorlin::test
