#pragma once
// The duration, frame size and frame rate of a video, read from the stream
// summary that ffmpeg prints on standard error for an input without output.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/runtime/runtime.hpp"
#include "platform/child_process.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

inline constexpr const char* kFileDoesNotExistInGivenPath = "File does not exist in given path.";
inline constexpr const char* kCouldNotAttachToMainWindow = "Could not attach to main window";
inline constexpr const char* kVideoFileIsCorrupted = "Video file is corrupted";

// What the scan of ffmpeg's standard error yields.
struct VideoInfoScan {
  std::optional<std::string> duration;
  std::optional<ImageDimensions> dimensions;
  std::optional<float> fps;
  bool waitFailed = false;
};

// Finds the three values in successive lines of the summary. The first line
// that yields a value decides it; a value is never replaced. The frame size
// is the one a viewer shows: a rotation of a quarter turn in the side data
// of the stream that gave the size swaps width and height, as ffmpeg does
// when it writes or takes a picture of that stream.
class StreamSummaryScanner {
 public:
  StreamSummaryScanner();
  // Tries the line (without its line end); true once all three are known
  // and the lines that belong to the stream of the frame size are read.
  bool feed(std::string_view line);
  bool complete() const { return scan_.duration && scan_.dimensions && scan_.fps && !in_size_stream_; }
  const VideoInfoScan& values() const { return scan_; }

 private:
  RE2 duration_, dimensions_, fps_, rotation_;
  VideoInfoScan scan_;
  // Between the line that gave the frame size and the next line that is
  // not indented deeper than it: that stream's metadata and side data.
  bool in_size_stream_ = false;
  std::size_t size_line_indent_ = 0;
};

// Reads the child's standard error line by line until the three values are
// known or the stream ends, closes the pipe, then waits for the child.
VideoInfoScan parse_video_info_stderr(const std::shared_ptr<platform::Child>& child);

// Fails with the context's text, "File does not exist in given path.", the
// system's text when ffmpeg cannot start, "Could not attach to main window"
// or "Video file is corrupted"; a file ffmpeg cannot read answers nulls.
runtime::Task<Result<VideoInfo>> get_video_info(app::AppHandlePtr app, std::string videoPath);

// The input argument for a path the user chose: a relative path is marked
// as a plain file, so ffmpeg never reads a name like "concat:a|b" or
// "http:..." as one of its protocols.
std::string ffmpeg_input_argument(const std::string& nativePath);

// The video the user named, as a path, when the system can look it up;
// "File does not exist in given path." when it is missing or out of reach.
Result<std::filesystem::path> existing_video_path(const std::string& videoPath);

}  // namespace vorlin::ffmpeg
