#include "lib/ffmpeg/progress_run.hpp"

#include <re2/re2.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "lib/common/utf8.hpp"
#include "lib/ffmpeg/run_failure.hpp"
#include "lib/log/log.hpp"

namespace vorlin::ffmpeg {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

spdlog::logger& logger() { return log::target(log::kFfmpeg); }

std::atomic<std::size_t> g_active_emitters{0};

void kill_and_log(platform::Child& child) {
  auto killed = child.kill();
  if (killed)
    logger().info("child process killed.");
  else
    logger().error("child process could not be killed {}", killed.error());
}

// Runs f() on a thread of its own and resumes the awaiting coroutine on its
// executor with the result, so a blocking reader never holds a pool worker
// and never waits for anything that needs one.
// A plain function, not a coroutine, for the same GCC 12 reason as below.
template <class R, class F>
runtime::Task<R> on_own_thread(F f) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      [f = std::move(f)](auto handler) mutable {
        std::thread([f = std::move(f), handler = std::move(handler)]() mutable {
          std::exception_ptr failure;
          R value{};
          try {
            value = f();
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex,
                     [handler = std::move(handler), failure, value]() mutable { std::move(handler)(failure, value); });
        }).detach();
      },
      asio::use_awaitable);
}

std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "the reader task failed with an exception that is not a std::exception";
  }
}

// Removes the run's listeners however the run leaves the stretch in which
// they exist.
class ListenerGuard {
 public:
  explicit ListenerGuard(std::shared_ptr<app::Window> w) : window_(std::move(w)) {}
  ~ListenerGuard() { release(); }
  void add(app::EventId id) { ids_.push_back(id); }
  void release() {
    for (auto id : ids_) window_->unlisten(id);
    ids_.clear();
  }

 private:
  std::shared_ptr<app::Window> window_;
  std::vector<app::EventId> ids_;
};

}  // namespace

// ---------------------------------------------------------------- lines

std::optional<std::string> match_progress_line(std::string_view line) {
  static const RE2 pattern(PROGRESS_REGEX);
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern, &group)) return std::nullopt;
  if (group.empty()) return std::nullopt;
  return std::string(group.data(), group.size());
}

// ---------------------------------------------------------------- channel

class ProgressChannel {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
  auto ch = std::make_shared<ProgressChannel>();
  return {ProgressSender(ch), ProgressReceiver(ch)};
}

ProgressSender::~ProgressSender() {
  if (!ch_) return;
  {
    std::lock_guard lk(ch_->mu);
    ch_->sender_gone = true;
  }
  ch_->cv.notify_all();
}

bool ProgressSender::send(std::string value) {
  {
    std::lock_guard lk(ch_->mu);
    if (ch_->receiver_gone) return false;
    ch_->queue.push_back(std::move(value));
  }
  ch_->cv.notify_one();
  return true;
}

ProgressReceiver::~ProgressReceiver() {
  if (!ch_) return;
  std::lock_guard lk(ch_->mu);
  ch_->receiver_gone = true;
  ch_->queue.clear();
}

std::optional<std::string> ProgressReceiver::recv() {
  std::unique_lock lk(ch_->mu);
  ch_->cv.wait(lk, [&] { return !ch_->queue.empty() || ch_->sender_gone; });
  if (ch_->queue.empty()) return std::nullopt;
  std::string v = std::move(ch_->queue.front());
  ch_->queue.pop_front();
  return v;
}

// ---------------------------------------------------------------- payloads

std::optional<std::string> parse_cancel_payload(std::string_view payload_json) {
  // The JSON reader would skip a leading byte order mark; a payload is the
  // value and whitespace, nothing else.
  if (payload_json.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  int video_id_keys = 0;
  json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed == "videoId") ++video_id_keys;
    return true;
  };
  json j = json::parse(payload_json.begin(), payload_json.end(), count_keys, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_object()) {
    if (video_id_keys != 1) return std::nullopt;
    const json& id = j["videoId"];
    if (!id.is_string()) return std::nullopt;
    return id.get<std::string>();
  }
  if (j.is_array() && j.size() == 1 && j[0].is_string()) return j[0].get<std::string>();
  return std::nullopt;
}

// ---------------------------------------------------------------- tasks

bool read_ffmpeg_progress(std::shared_ptr<platform::Child> child, ProgressSender sender) {
  platform::Fd out = child->take_stdout();
  if (out.valid()) {
    ProgressLineReader reader([&out](char* buf, std::size_t size) { return platform::read_some(out, buf, size); });
    while (auto line = reader.next_line()) {
      if (!utf8::is_valid(*line)) continue;
      logger().debug("stdout: {}", *line);
      if (auto position = match_progress_line(*line)) sender.send(std::move(*position));
    }
    out.reset();
  }
  return !child->wait().ok();
}

void emit_compression_progress(app::AppHandlePtr app, ProgressReceiver receiver, std::string id, std::string fileName) {
  while (auto position = receiver.recv()) {
    auto window = app->get_window(kMainWindow);
    if (!window) continue;
    nlohmann::ordered_json payload = {
        {"videoId", id}, {"fileName", fileName}, {"currentDuration", std::move(*position)}};
    try {
      window->emit(kVideoCompressionProgressEvent, payload);
    } catch (...) {
      // A failed emit loses one progress value, nothing more.
      logger().debug("progress not emitted: {}", failure_text(std::current_exception()));
    }
  }
}

app::EventHandler on_cancel_in_progress_compression(std::string id, std::shared_ptr<platform::Child> child,
                                                    std::shared_ptr<CancelFlag> cancelled) {
  return [id = std::move(id), child = std::move(child), cancelled = std::move(cancelled)](const app::Event& e) {
    auto requested = parse_cancel_payload(e.payload);
    if (!requested || *requested != id) return;
    logger().info("compression requested to cancel.");
    // The flag goes first: the run reads it only after the killed child's
    // end has reached it, and must then find it set.
    cancelled->set();
    kill_and_log(*child);
  };
}

app::EventHandler on_window_destroyed_during_compression(std::shared_ptr<platform::Child> child,
                                                         std::shared_ptr<std::atomic<bool>> closed) {
  return [child = std::move(child), closed = std::move(closed)](const app::Event&) {
    logger().info("window destroyed during compression, killing ffmpeg.");
    // Set before the kill, like the cancel flag: the run must know that the
    // end of the child was ours.
    if (closed) closed->store(true);
    kill_and_log(*child);
  };
}

runtime::Task<Result<void>> run_ffmpeg_with_progress(FfmpegContext& context, std::vector<std::string> arguments,
                                                     std::string id, std::string fileName,
                                                     std::shared_ptr<CancelFlag> jobCancel) {
  context.command.args(arguments);
  context.command.set_stdout(platform::Stdio::Pipe);
  context.command.set_stderr(platform::Stdio::Pipe);

  // A cancel the job heard while no run was listening: start nothing.
  if (jobCancel && jobCancel->get()) co_return err(ErrorKind::Cancelled, std::string(kCancelled));

  auto spawned = context.command.spawn();
  if (!spawned) co_return std::move(spawned).failure();
  std::shared_ptr<platform::Child> child = std::move(spawned).value();
  // ffmpeg's error stream is read on a thread of its own, so it never fills
  // up and stalls the encode; its last lines say why a run failed.
  const std::shared_ptr<platform::StreamTail> errors = platform::StreamTail::start(child->take_stderr());

  auto window = context.app->get_window(kMainWindow);
  if (!window) {
    // Nobody could cancel or watch this child: do not leave it running.
    kill_and_log(*child);
    (void)child->wait();
    co_return err(std::string(kNoMainWindow));
  }

  ListenerGuard listeners(window);
  auto windowClosed = std::make_shared<std::atomic<bool>>(false);
  listeners.add(window->listen(std::string(app::kWindowDestroyedEvent),
                               on_window_destroyed_during_compression(child, windowClosed)));
  auto cancelled = jobCancel ? jobCancel : std::make_shared<CancelFlag>();
  listeners.add(window->listen(std::string(kCancelInProgressCompressionEvent),
                               on_cancel_in_progress_compression(id, child, cancelled)));
  // A cancel that the job heard before this run's listener existed.
  if (cancelled->get()) kill_and_log(*child);

  // No structured bindings here: GCC 12 mishandles them inside coroutines.
  std::pair<ProgressSender, ProgressReceiver> channel = make_progress_channel();

  // The emitter is not awaited: values still queued when the run answers
  // are emitted afterwards, and it ends once the channel is drained.
  g_active_emitters.fetch_add(1);
  std::thread([app = context.app, receiver = std::move(channel.second), id, fileName]() mutable {
    emit_compression_progress(std::move(app), std::move(receiver), std::move(id), std::move(fileName));
    g_active_emitters.fetch_sub(1);
  }).detach();

  // Every co_await below takes a named local: GCC 12 mishandles non-trivial
  // temporaries that live across a suspension.
  std::string provisional;
  try {
    auto reader = [child, sender = std::move(channel.first)]() mutable {
      return read_ffmpeg_progress(child, std::move(sender));
    };
    auto reading = on_own_thread<bool>(std::move(reader));
    bool wait_failed = co_await std::move(reading);
    if (wait_failed) provisional = std::string(kVideoCorrupted);
  } catch (...) {
    provisional = failure_text(std::current_exception());
  }

  listeners.release();
  kill_and_log(*child);

  if (cancelled->get()) co_return err(ErrorKind::Cancelled, std::string(kCancelled));
  if (!provisional.empty()) co_return err(std::move(provisional));
  // A child the closing window killed ends the run without an error of its
  // own; any other failure status is ffmpeg's own failure, whatever it left
  // at the output path.
  if (windowClosed->load()) co_return Result<void>{};
  const std::optional<platform::ExitStatus> status = child->status();
  // The error stream has ended with the child; the limit only guards
  // against a descendant that still holds it open.
  const std::vector<std::string> errorLines = errors->last_lines(std::chrono::seconds(2));
  if (status && (!status->success() || reports_output_failure(errorLines)))
    co_return err(ErrorKind::Codec, ffmpeg_failure_text(*status, errorLines));
  co_return Result<void>{};
}

std::size_t active_progress_emitters() { return g_active_emitters.load(); }

}  // namespace vorlin::ffmpeg
