/*
 * Routes every module logger into one shared sink, which hands each record to the one registered
 * Capture, if there is one. target() builds each named logger on first request around the
 * registry's shared sink. A new logger gets level debug while a Capture is registered and off
 * otherwise. Building or destroying a Capture switches the level of every existing logger. g_mu
 * guards the capture pointer and Registry::mu guards the logger map. Capture keeps records under
 * its own mutex and answers queries by scanning them in order.
 */
#include "lib/log/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <map>

namespace vorlin::log {

namespace {

std::mutex g_mu;
Capture* g_capture = nullptr;  // guarded by g_mu

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink already locks its own mutex; g_mu is taken as well so the capture pointer cannot
  // change during add. With no Capture registered, the record is dropped.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lk(g_mu);
    if (!g_capture) return;
    g_capture->add(Record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                          std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

struct Registry {
  std::mutex mu;
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry r;
  return r;
}

void set_all_levels(spdlog::level::level_enum lvl) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  for (auto& [_, l] : r.loggers) l->set_level(lvl);
}

spdlog::level::level_enum current_level() {
  std::lock_guard lk(g_mu);
  return g_capture ? spdlog::level::debug : spdlog::level::off;
}

}  // namespace

spdlog::logger& target(std::string_view name) {
  auto& r = registry();
  {
    std::lock_guard lk(r.mu);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return *it->second;
  }
  // The level is read while r.mu is released, so g_mu and r.mu are never held together. Another
  // thread may insert the same name before r.mu is taken again; try_emplace then returns that
  // logger and lvl goes unused.
  auto lvl = current_level();
  std::lock_guard lk(r.mu);
  auto [it, inserted] = r.loggers.try_emplace(std::string(name), nullptr);
  if (inserted) {
    it->second = std::make_shared<spdlog::logger>(std::string(name), r.sink);
    // No output is set up: records are dropped unless a test captures them.
    it->second->set_level(lvl);
  }
  return *it->second;
}

Capture::Capture() {
  {
    std::lock_guard lk(g_mu);
    g_capture = this;
  }
  // The pointer is registered before the levels rise, so the first debug record has somewhere to
  // go.
  set_all_levels(spdlog::level::debug);
}

Capture::~Capture() {
  set_all_levels(spdlog::level::off);
  std::lock_guard lk(g_mu);
  // Cleared only while it still points here.
  if (g_capture == this) g_capture = nullptr;
}

void Capture::add(Record r) {
  std::lock_guard lk(mu_);
  records_.push_back(std::move(r));
}

std::vector<Record> Capture::records() const {
  std::lock_guard lk(mu_);
  return records_;
}

size_t Capture::count(std::string_view text) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  // The comparison adds 1 for each exact match and 0 otherwise.
  for (auto& r : records_) n += r.text == text;
  return n;
}

bool Capture::has(std::string_view target_name, spdlog::level::level_enum level, std::string_view text) const {
  std::lock_guard lk(mu_);
  for (auto& r : records_)
    if (r.target == target_name && r.level == level && r.text == text) return true;
  return false;
}

bool Capture::contains(std::string_view part) const {
  std::lock_guard lk(mu_);
  for (auto& r : records_)
    if (r.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace vorlin::log
