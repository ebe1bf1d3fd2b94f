#pragma once
// How a failed ffmpeg run is told: its exit status and the last line of
// its error output that says what went wrong.

#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace vorlin::ffmpeg {

// The last line of ffmpeg's error output that names a cause; ffmpeg's
// closing remarks ("Conversion failed!", "Last message repeated N times")
// name none. Empty when no line does.
std::string last_error_line(const std::vector<std::string>& errorLines);

// Whether ffmpeg reported that writing its output failed. ffmpeg 5 ends
// with a success status even when the trailer or the closing of the output
// fails (a full disk), leaving a file without its index.
bool reports_output_failure(const std::vector<std::string>& errorLines);

// "ffmpeg failed (exit code: 1): <last error line>", without the status when
// ffmpeg ended with success, and without the line when ffmpeg printed none.
std::string ffmpeg_failure_text(const platform::ExitStatus& status, const std::vector<std::string>& errorLines);

}  // namespace vorlin::ffmpeg
