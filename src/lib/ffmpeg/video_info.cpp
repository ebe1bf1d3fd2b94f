/*
 * Extracts duration, frame size and frame rate from the summary ffmpeg prints on standard error
 * for an input with no output. get_video_info checks the path and starts ffmpeg attached to the
 * window. It then runs parse_video_info_stderr on the blocking pool, which strips line ends, skips
 * lines that are not UTF-8 and feeds each line to a StreamSummaryScanner until the scanner reports
 * completion. Then it closes the pipe and waits for the child. A failed wait becomes "Video file
 * is corrupted"; values never found stay null.
 */
#include "lib/ffmpeg/video_info.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "lib/common/utf8.hpp"
#include "lib/ffmpeg/attached_child.hpp"
#include "lib/ffmpeg/context.hpp"
#include "platform/paths.hpp"

namespace vorlin::ffmpeg {

namespace {

constexpr const char* kDurationPattern = R"(Duration: (?P<duration>.*?),)";
// The size must come after "Video:" and a comma and a space, with two to five digits on each side,
// so "h264 (High), yuv420p, 1920x1080" gives 1920 and 1080.
constexpr const char* kDimensionsPattern = R"(Video:.*?,.*? (?P<width>\d{2,5})x(?P<height>\d{2,5}))";
constexpr const char* kFpsPattern = R"((?P<fps>\d+(\.\d+)?) fps)";
constexpr const char* kRotationPattern = R"(displaymatrix: rotation of (?P<degrees>-?\d+(\.\d+)?) degrees)";

// The groups of the leftmost match, when the line matches.
std::optional<std::vector<re2::StringPiece>> match(const RE2& re, std::string_view line) {
  // Slot 0 holds the whole match, so there is one slot more than there are capturing groups.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, groups.data(), n))
    return std::nullopt;
  return groups;
}

std::string_view group(const RE2& re, const std::vector<re2::StringPiece>& groups, const std::string& name) {
  const auto& g = groups.at(static_cast<size_t>(re.NamedCapturingGroups().at(name)));
  return std::string_view(g.data(), g.size());
}

template <class T>
std::optional<T> read_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "25x" or an empty group yields nothing rather than a
  // partial number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ImageDimensions> dimensions_in(const RE2& re, std::string_view line) {
  auto m = match(re, line);
  if (!m) return std::nullopt;
  auto width = read_number<std::uint32_t>(group(re, *m, "width"));
  auto height = read_number<std::uint32_t>(group(re, *m, "height"));
  if (!width || !height) return std::nullopt;
  return ImageDimensions{*width, *height};
}

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// A quarter or three-quarter turn, either way round.
bool turns_sideways(float degrees) {
  // Worked values: -90 gives 90 and counts, 270 gives 90 and counts, 180 gives 0 and does not;
  // within one degree of 90 counts.
  const float r = std::fmod(std::fabs(degrees), 180.0f);
  return std::fabs(r - 90.0f) < 1.0f;
}

}  // namespace

StreamSummaryScanner::StreamSummaryScanner()
    : duration_(kDurationPattern), dimensions_(kDimensionsPattern), fps_(kFpsPattern), rotation_(kRotationPattern) {}

bool StreamSummaryScanner::feed(std::string_view line) {
  // In this branch dimensions was set on an earlier line, so the swap below has a value. Only the
  // first rotation inside the size stream's indented block is applied; closing the window then
  // keeps a second rotation line from swapping back.
  if (in_size_stream_) {
    if (indent_of(line) <= size_line_indent_) {
      in_size_stream_ = false;
    } else if (auto m = match(rotation_, line)) {
      auto degrees = read_number<float>(group(rotation_, *m, "degrees"));
      if (degrees && turns_sideways(*degrees)) std::swap(scan_.dimensions->width, scan_.dimensions->height);
      in_size_stream_ = false;
    }
  }
  if (!scan_.duration) {
    if (auto m = match(duration_, line)) scan_.duration = std::string(group(duration_, *m, "duration"));
  }
  if (!scan_.dimensions) {
    scan_.dimensions = dimensions_in(dimensions_, line);
    // The window opens on the size line itself, so the next line is the first one checked for a
    // rotation.
    if (scan_.dimensions) {
      in_size_stream_ = true;
      size_line_indent_ = indent_of(line);
    }
  }
  if (!scan_.fps) {
    if (auto m = match(fps_, line)) scan_.fps = read_number<float>(group(fps_, *m, "fps"));
  }
  // Completion also waits for the size stream's block to end, so a rotation listed after the size
  // is not missed.
  return complete();
}

VideoInfoScan parse_video_info_stderr(const std::shared_ptr<platform::Child>& child) {
  VideoInfoScan scan;
  {
    platform::LineReader reader(child->take_stderr());
    StreamSummaryScanner scanner;
    while (auto line = reader.next_line()) {
      std::string_view text(*line);
      // LF is removed before CR, so a line ending in "\r\n" is left as bare text.
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      // Metadata such as a title may be in another encoding; such a line
      // holds none of the values, and the stream lines still follow it.
      if (!utf8::is_valid(text)) continue;
      if (scanner.feed(text)) break;
    }
    scan = scanner.values();
  }  // the read end closes here, so ffmpeg's further output cannot block it
  // Only whether the wait itself worked is kept; ffmpeg's exit status is not looked at.
  scan.waitFailed = !child->wait().ok();
  return scan;
}

std::string ffmpeg_input_argument(const std::string& nativePath) {
  // Only a leading '/' counts as absolute; every other path, a drive-letter path too, gets the
  // "file:" prefix.
  if (!nativePath.empty() && nativePath.front() == '/') return nativePath;
  return "file:" + nativePath;
}

Result<std::filesystem::path> existing_video_path(const std::string& videoPath) {
  std::filesystem::path input = platform::path_from_string(videoPath);
  std::error_code ec;
  (void)std::filesystem::status(input, ec);
  // Any error looking up the path gives the same message, a missing file included.
  if (ec) return err(kFileDoesNotExistInGivenPath);
  return input;
}

runtime::Task<Result<VideoInfo>> get_video_info(app::AppHandlePtr app, std::string videoPath) {
  auto context = prepare_ffmpeg_context(app);
  if (!context) co_return err(std::move(context).error());

  auto input = existing_video_path(videoPath);
  if (!input) co_return err(std::move(input).error());

  platform::Command command = std::move(context->command);
  command.arg("-i").arg(ffmpeg_input_argument(input->native())).arg("-hide_banner");
  // Only standard error is read; nothing is ever written to ffmpeg.
  command.set_stdin(platform::Stdio::Null).set_stdout(platform::Stdio::Null).set_stderr(platform::Stdio::Pipe);
  auto starting = spawn_attached_child(app, std::move(command));
  auto attached = co_await std::move(starting);
  if (!attached) co_return err(std::move(attached).error());
  const std::shared_ptr<platform::Child> child = attached->child;

  // A named job: GCC 12 destroys a capturing lambda written inside a
  // co_await expression twice.
  auto scanJob = [&child] { return Result<VideoInfoScan>(parse_video_info_stderr(child)); };
  auto scanning = runtime::spawn_blocking(scanJob);
  auto scanned = co_await std::move(scanning);

  attached->detach(false);

  // This fails only when the blocking job itself failed, not when values are missing.
  if (!scanned) co_return err(std::move(scanned).error());
  const VideoInfoScan& scan = scanned.value();
  if (scan.waitFailed) co_return err(kVideoFileIsCorrupted);
  co_return VideoInfo{scan.duration, scan.dimensions, scan.fps};
}

}  // namespace vorlin::ffmpeg
