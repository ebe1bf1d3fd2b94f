#pragma once
// The logging facade. Each module logs under its own target; by default the
// records go nowhere, and tests attach a Capture to read them.

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::log {

inline constexpr std::string_view kFfmpeg = "lib::ffmpeg";
inline constexpr std::string_view kGpu = "lib::sys::gpu";

// The logger of a module target, made on first use.
spdlog::logger& target(std::string_view name);

struct Record {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// While alive, every record of every target (debug and up) is kept here.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records whose text equals `text` exactly.
  size_t count(std::string_view text) const;
  // True when some record at `level` under `target_name` has exactly `text`.
  bool has(std::string_view target_name, spdlog::level::level_enum level, std::string_view text) const;
  // True when some record's text contains `part`.
  bool contains(std::string_view part) const;

  void add(Record r);

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

}  // namespace vorlin::log
