/*
 * Turns ffmpeg's error output into failure text. last_error_line walks the lines from the end and
 * skips closing remarks to find the last line naming a cause, and ffmpeg_failure_text joins it to
 * the exit status. reports_output_failure looks for the prefixes ffmpeg uses when writing output
 * failed.
 */
#include "lib/ffmpeg/run_failure.hpp"

#include <string_view>

namespace vorlin::ffmpeg {

namespace {

bool names_no_cause(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.empty() || line == "Conversion failed!" || line.starts_with("Last message repeated ") ||
         line.starts_with("Exiting normally");
}

}  // namespace

std::string last_error_line(const std::vector<std::string>& errorLines) {
  for (auto it = errorLines.rbegin(); it != errorLines.rend(); ++it)
    if (!names_no_cause(*it)) return *it;
  return {};
}

bool reports_output_failure(const std::vector<std::string>& errorLines) {
  for (const auto& line : errorLines) {
    const std::string_view l(line);
    if (l.starts_with("Error writing trailer of ") || l.starts_with("Error closing file ") ||
        l.starts_with("av_interleaved_write_frame(): ") || l.starts_with("Error muxing a packet"))
      return true;
  }
  return false;
}

std::string ffmpeg_failure_text(const platform::ExitStatus& status, const std::vector<std::string>& errorLines) {
  // A success status is left out, so a trailer error under exit 0 reads "ffmpeg failed: <line>".
  std::string text = status.success() ? "ffmpeg failed" : "ffmpeg failed (" + status.to_string() + ")";
  const std::string line = last_error_line(errorLines);
  if (!line.empty()) text += ": " + line;
  return text;
}

}  // namespace vorlin::ffmpeg
