#pragma once
// An implementation of the shell's operations that lives in this process
// alone: windows are just labels with listeners, and emitted events go to
// those listeners and to an optional observer. The developer tools and the
// tests run the real commands against it.

#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/app/app_handle.hpp"
#include "lib/app/listeners.hpp"

namespace vorlin::app {

class InProcessApp;

class InProcessWindow final : public Window, public std::enable_shared_from_this<InProcessWindow> {
 public:
  InProcessWindow(std::string label, InProcessApp* app) : label_(std::move(label)), app_(app) {}
  std::string label() const override { return label_; }
  EventId listen(std::string event, EventHandler handler) override;
  void unlisten(EventId id) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  // Delivers an event addressed to this window, as the page's emit-to does.
  void deliver(std::string_view event, const std::string& payload_json);
  size_t listener_count() const;

 private:
  friend class InProcessApp;
  std::string label_;
  InProcessApp* app_;
  ListenerRegistry listeners_;
};

struct EmittedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class InProcessApp final : public AppHandle {
 public:
  // Shipped programs are looked up in `sidecar_dir`, or beside the
  // executable when it is not given.
  explicit InProcessApp(std::optional<std::filesystem::path> sidecar_dir = std::nullopt,
                        std::string identifier = "com.vorlintashmer.app");
  ~InProcessApp() override;

  std::string identifier() const override { return identifier_; }
  Result<platform::Command> sidecar_command(std::string_view program) const override;
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  std::shared_ptr<InProcessWindow> add_window(std::string label);
  // Destroys the window: its listeners get the window-destroyed event, then
  // it is gone from lookups.
  void destroy_window(std::string_view label);

  // Called for every emitted event, on the emitting thread.
  void set_observer(std::function<void(const EmittedEvent&)> observer);
  std::vector<EmittedEvent> emitted() const;

  EventId next_event_id() { return next_id_.fetch_add(1) + 1; }

 private:
  std::string identifier_;
  std::optional<std::filesystem::path> sidecar_dir_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<InProcessWindow>, std::less<>> windows_;
  std::vector<EmittedEvent> emitted_;
  std::function<void(const EmittedEvent&)> observer_;
  std::atomic<EventId> next_id_{0};
};

}  // namespace vorlin::app
