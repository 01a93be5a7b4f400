/*
 * Passes each event on twice: first to the windows' sink, then by name to callbacks registered
 * inside the core. The wrapping sink holds both targets by shared pointer, so whoever keeps the
 * listener list can still add to it after the sink is built.
 */
#include "app/core/event_sink.hpp"

#include <cassert>

#include "app/core/event_names.hpp"

namespace montaro::core {

void check_event_name([[maybe_unused]] std::string_view name) {
  assert(is_event_name(name) && "an event name missing from event_names.hpp");
}

void EventListeners::listen(std::string name, std::function<void()> listener) {
  std::lock_guard held(mutex_);
  listeners_.emplace_back(std::move(name), std::move(listener));
}

void EventListeners::heard(std::string_view name) {
  // Matching callbacks are copied under the lock and run after its release, since one that calls
  // listen() or emits again would otherwise lock a mutex its own thread holds.
  std::vector<std::function<void()>> told;
  {
    std::lock_guard held(mutex_);
    for (const auto& [event, listener] : listeners_) {
      if (event == name) told.push_back(listener);
    }
  }
  for (const auto& listener : told) listener();
}

namespace {

class ListenedSink final : public EventSink {
 public:
  ListenedSink(std::shared_ptr<EventSink> windows, std::shared_ptr<EventListeners> listeners)
      : windows_(std::move(windows)), listeners_(std::move(listeners)) {}
  base::Status emit(std::string_view name, std::string_view payload_json) override {
    // The status is kept, not tested, so listeners hear of an event even when the windows' sink
    // failed.
    auto st = windows_->emit(name, payload_json);
    listeners_->heard(name);
    return st;
  }

 private:
  std::shared_ptr<EventSink> windows_;
  std::shared_ptr<EventListeners> listeners_;
};

}  // namespace

std::shared_ptr<EventSink> listened_sink(std::shared_ptr<EventSink> windows,
                                         std::shared_ptr<EventListeners> listeners) {
  return std::make_shared<ListenedSink>(std::move(windows), std::move(listeners));
}

}  // namespace montaro::core
