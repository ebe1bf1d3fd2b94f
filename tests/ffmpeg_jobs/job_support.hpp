#pragma once
// Helpers of the video-job tests: clips made with ffmpeg's own sources,
// ffprobe readings, running a task to its end, and the test process's own
// ffmpeg children.

#include <unistd.h>

#include <utility>  // before Asio: Boost 1.74 uses std::exchange unincluded

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "lib/runtime/runtime.hpp"
#include "platform/child_process.hpp"

namespace vorlin::test {

inline std::filesystem::path system_ffmpeg() { return VORLIN_SYSTEM_FFMPEG; }
inline std::filesystem::path system_ffprobe() { return system_ffmpeg().parent_path() / "ffprobe"; }

// Runs ffmpeg with the arguments; throws when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

// A clip of `seconds` at `size` ("1280x720") with a sine tone, H.264 + AAC.
void make_clip(const std::filesystem::path& out, int seconds, const std::string& size);

// Generated media shared by the test processes of one build: made once by
// `make` into a temporary name and renamed into place, so concurrent test
// processes never see half a file.
std::filesystem::path cached_media(const std::string& name,
                                   const std::function<void(const std::filesystem::path&)>& make);

struct Probe {
  nlohmann::json streams = nlohmann::json::array();
  std::string format_name;
  bool ok = false;
  const nlohmann::json* stream(const std::string& type) const;
};
Probe ffprobe(const std::filesystem::path& file);

// co_spawn wants answers that can be made empty; a Result cannot.
template <class T>
runtime::Task<std::optional<T>> as_optional(runtime::Task<T> task) {
  T value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}

// Starts the task on the task pool; the future holds its answer.
template <class T>
std::future<std::optional<T>> start_task(runtime::Task<T> task) {
  return boost::asio::co_spawn(runtime::task_pool(), as_optional(std::move(task)), boost::asio::use_future);
}

// Runs the task on the task pool and waits for its answer.
template <class T>
T run_task(runtime::Task<T> task) {
  return std::move(*start_task(std::move(task)).get());
}

// The pids of this process's living children whose command line holds
// `needle`.
std::vector<int> children_with(const std::string& needle);

// Waits (bounded, not a timing assertion) until `pred` holds.
template <class P>
bool eventually(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Feeds a file into a named pipe and then holds the pipe open, so an ffmpeg
// that reads it encodes everything and then waits for more: an encode that
// ends only when it is killed.
class EndlessInput {
 public:
  EndlessInput(const std::filesystem::path& fifo, const std::filesystem::path& content);
  ~EndlessInput();
  const std::filesystem::path& path() const { return fifo_; }

 private:
  std::filesystem::path fifo_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace vorlin::test
