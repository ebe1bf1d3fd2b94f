#pragma once
// The native listeners of one window: named events to handlers. The shell's
// windows and the in-process ones keep theirs here alike.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app/app_handle.hpp"

namespace vorlin::app {

class ListenerRegistry {
 public:
  void add(EventId id, std::string event, EventHandler handler);
  void remove(EventId id);
  // The handlers of `event`, copied so they run without the lock (a handler
  // may unlisten itself).
  std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> of(std::string_view event) const;
  // Runs every handler of `event` with the payload, on the calling thread.
  void deliver(std::string_view event, const std::string& payload_json) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<EventId, std::pair<std::string, std::shared_ptr<EventHandler>>> listeners_;
};

}  // namespace vorlin::app
