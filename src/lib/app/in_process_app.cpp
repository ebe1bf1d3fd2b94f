/*
 * Implements the in-process shell. Each window keeps its listeners in its own registry, and every
 * emit, whether from the app or any window, is recorded, passed to the observer and delivered to
 * each window's listeners of that name. One mutex guards the window map, the record and the
 * observer, and handlers and the observer run only after it is released.
 */
#include "lib/app/in_process_app.hpp"

namespace vorlin::app {

EventId InProcessWindow::listen(std::string event, EventHandler handler) {
  // Ids come from the app's shared counter, so they are unique across all of its windows; the
  // first one handed out is 1.
  EventId id = app_->next_event_id();
  listeners_.add(id, std::move(event), std::move(handler));
  return id;
}

void InProcessWindow::unlisten(EventId id) { listeners_.remove(id); }

void InProcessWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  app_->emit(event, payload);
}

void InProcessWindow::deliver(std::string_view event, const std::string& payload_json) {
  listeners_.deliver(event, payload_json);
}

size_t InProcessWindow::listener_count() const { return listeners_.size(); }

InProcessApp::InProcessApp(std::optional<std::filesystem::path> sidecar_dir, std::string identifier)
    : identifier_(std::move(identifier)), sidecar_dir_(std::move(sidecar_dir)) {}

InProcessApp::~InProcessApp() = default;

Result<platform::Command> InProcessApp::sidecar_command(std::string_view program) const {
  // A given folder takes precedence; only without one does the lookup fall back to the
  // executable's folder.
  if (sidecar_dir_) return platform::Command(*sidecar_dir_ / std::string(program));
  return sidecar_beside_executable(program);
}

std::shared_ptr<Window> InProcessApp::get_window(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void InProcessApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  EmittedEvent e{std::string(event), payload};
  std::function<void(const EmittedEvent&)> observer;
  std::vector<std::shared_ptr<InProcessWindow>> windows;
  {
    // The observer and the windows are copied under the lock and called after it, so a handler may
    // emit, add or destroy windows without deadlocking on the non-recursive mu_.
    std::lock_guard lk(mu_);
    emitted_.push_back(e);
    observer = observer_;
    for (auto& [_, w] : windows_) windows.push_back(w);
  }
  if (observer) observer(e);
  // Serialized once and shared by every window's delivery.
  const std::string text = payload.dump();
  for (auto& w : windows) w->deliver(event, text);
}

std::shared_ptr<InProcessWindow> InProcessApp::add_window(std::string label) {
  // Created before locking; a second window with the same label replaces the first in the map.
  auto w = std::make_shared<InProcessWindow>(label, this);
  std::lock_guard lk(mu_);
  windows_[std::move(label)] = w;
  return w;
}

void InProcessApp::destroy_window(std::string_view label) {
  std::shared_ptr<InProcessWindow> w;
  {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    w = it->second;
    windows_.erase(it);
  }
  // Delivered after the erase and outside the lock, so handlers already see get_window return null
  // for this label; the payload is JSON null.
  w->deliver(kWindowDestroyedEvent, "null");
}

void InProcessApp::set_observer(std::function<void(const EmittedEvent&)> observer) {
  std::lock_guard lk(mu_);
  observer_ = std::move(observer);
}

std::vector<EmittedEvent> InProcessApp::emitted() const {
  std::lock_guard lk(mu_);
  return emitted_;
}

}  // namespace vorlin::app
