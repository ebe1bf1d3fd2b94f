#pragma once
// One ffmpeg child of a compression job: started with the built arguments,
// its time position passed to the page as progress events while it
// encodes, cancelled by the page's cancel event, killed when the window
// goes away. Judging the output is the caller's business.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/result.hpp"
#include "lib/ffmpeg/context.hpp"
#include "lib/runtime/runtime.hpp"
#include "platform/child_process.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::ffmpeg {

inline constexpr std::string_view kVideoCompressionProgressEvent = "VideoCompressionProgress";
inline constexpr std::string_view kCancelInProgressCompressionEvent = "CancelInProgressCompression";

inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kNoMainWindow = "Could not attach to main window";
inline constexpr std::string_view kVideoCorrupted = "Video is corrupted.";

// The first "out_time=" of a line and the shortest run up to a line feed.
// ffmpeg's out_time_us= and out_time_ms= keys never match.
inline constexpr const char* PROGRESS_REGEX = "out_time=(?P<out_time>.*?)\n";

// The time position that one progress line carries, when it carries a
// non-empty one.
std::optional<std::string> match_progress_line(std::string_view line);

// The `videoId` of a cancel payload: a JSON object whose `videoId` key (once,
// a string) names the job, or an array holding that string alone. Anything
// else is not a cancel.
std::optional<std::string> parse_cancel_payload(std::string_view payload_json);

// ffmpeg's progress stream as lines: a line ends at LF, or at CR where no
// LF is buffered; a read error drops the unfinished line.
class ProgressLineReader : public platform::LineReader {
 public:
  explicit ProgressLineReader(ReadFn read) : LineReader(std::move(read), Ends::LfElseCr, OnReadError::DropTail) {}
};

// The channel between the reader and the emitter: unbounded, first in first
// out, one sender and one receiver. It closes when the sender goes away;
// the receiver then drains what is left.
class ProgressChannel;
class ProgressSender {
 public:
  explicit ProgressSender(std::shared_ptr<ProgressChannel> ch) : ch_(std::move(ch)) {}
  ProgressSender(ProgressSender&&) noexcept = default;
  ProgressSender& operator=(ProgressSender&&) noexcept = default;
  ~ProgressSender();
  // False when the receiver is gone; never waits.
  bool send(std::string value);

 private:
  std::shared_ptr<ProgressChannel> ch_;
};

class ProgressReceiver {
 public:
  explicit ProgressReceiver(std::shared_ptr<ProgressChannel> ch) : ch_(std::move(ch)) {}
  ProgressReceiver(ProgressReceiver&&) noexcept = default;
  ProgressReceiver& operator=(ProgressReceiver&&) noexcept = default;
  ~ProgressReceiver();
  // Blocks until a value arrives; nullopt once the channel is closed and
  // empty.
  std::optional<std::string> recv();

 private:
  std::shared_ptr<ProgressChannel> ch_;
};

std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

// Set once the page asked to cancel a job. Shared by a run, its cancel
// listener and the job around it.
class CancelFlag {
 public:
  void set() {
    std::lock_guard lk(mu_);
    cancelled_ = true;
  }
  bool get() const {
    std::lock_guard lk(mu_);
    return cancelled_;
  }

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
};

// Reads the child's standard output, sends each time position on the
// channel, then waits for the child. True when the wait itself failed; the
// exit status is not looked at. The sender is dropped on return, which
// closes the channel.
bool read_ffmpeg_progress(std::shared_ptr<platform::Child> child, ProgressSender sender);

// Emits one "VideoCompressionProgress" per received value while the window
// "main" exists, until the channel is closed and drained.
void emit_compression_progress(app::AppHandlePtr app, ProgressReceiver receiver, std::string id, std::string fileName);

// The listener of "CancelInProgressCompression": for its own job's id it sets
// the flag, then kills the child.
app::EventHandler on_cancel_in_progress_compression(std::string id, std::shared_ptr<platform::Child> child,
                                                    std::shared_ptr<CancelFlag> cancelled);

// The listener of the window-destroyed notice: kills the child and leaves
// the cancel flag alone, so the run ends without an error of its own; sets
// `closed` (when given) first, so the run knows the child's end was ours.
app::EventHandler on_window_destroyed_during_compression(std::shared_ptr<platform::Child> child,
                                                         std::shared_ptr<std::atomic<bool>> closed = nullptr);

// Appends `arguments` to the context's command and runs it with progress
// events, cancel and kill-on-close. Fails with the system's text when the
// child cannot be started, "Could not attach to main window", "CANCELLED",
// "Video is corrupted." when waiting for the child failed, the text of a
// reader that ended abnormally, or, when ffmpeg itself ends with a failure
// status, "ffmpeg failed (<status>): <its last error line>". A child that
// the closing window killed ends a successful run.
//
// `jobCancel` lets a job share one flag across its runs, so a cancel that
// came while no run was listening still ends the job; without it the run
// has a flag of its own.
runtime::Task<Result<void>> run_ffmpeg_with_progress(FfmpegContext& context, std::vector<std::string> arguments,
                                                     std::string id, std::string fileName,
                                                     std::shared_ptr<CancelFlag> jobCancel = nullptr);

// How many emitters are still draining their channel (they outlive their
// run by design); tools and tests wait for this to reach zero.
std::size_t active_progress_emitters();

}  // namespace vorlin::ffmpeg
