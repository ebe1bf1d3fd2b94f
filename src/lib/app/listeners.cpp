/*
 * Stores one window's listeners by id, each with its event name, behind a mutex. Delivery takes a
 * snapshot of the matching handlers and then calls them unlocked, in ascending id order.
 */
#include "lib/app/listeners.hpp"

namespace vorlin::app {

void ListenerRegistry::add(EventId id, std::string event, EventHandler handler) {
  std::lock_guard lock(mu_);
  // Adding an id that is already present replaces its event and handler.
  listeners_[id] = {std::move(event), std::make_shared<EventHandler>(std::move(handler))};
}

void ListenerRegistry::remove(EventId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> ListenerRegistry::of(std::string_view event) const {
  std::vector<std::pair<EventId, std::shared_ptr<EventHandler>>> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, l] : listeners_)
    if (l.first == event) out.emplace_back(id, l.second);
  return out;
}

void ListenerRegistry::deliver(std::string_view event, const std::string& payload_json) const {
  // A handler removed during delivery still runs in this round, because the snapshot holds its
  // shared pointer.
  for (auto& [id, handler] : of(event)) (*handler)(Event{id, std::string(event), payload_json});
}

std::size_t ListenerRegistry::size() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

}  // namespace vorlin::app
