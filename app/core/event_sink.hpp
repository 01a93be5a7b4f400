#pragma once
// Named events from the core to the page's windows.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace montaro::core {

// Asserts, in debug builds, that `name` is in the table of event names (event_names.hpp).
void check_event_name(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every window; `payload_json` is one JSON value, e.g. "null".
  virtual base::Status emit(std::string_view name, std::string_view payload_json) = 0;

  // Names written as literals come this way: a debug build stops at one that is missing from
  // event_names.hpp the first time it is sent.
  template <std::size_t N>
  base::Status emit(const char (&name)[N], std::string_view payload_json) {
    check_event_name(name);
    return emit(std::string_view(name), payload_json);
  }
};

// Core tasks that wake on an event the core sends, whoever sent it. A listener runs on the
// emitting thread once the windows were told, outside any lock here: it only hands the news on.
class EventListeners {
 public:
  void listen(std::string name, std::function<void()> listener);
  void heard(std::string_view name);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> listeners_;
};

// Tells the windows through `windows`, then the listeners.
std::shared_ptr<EventSink> listened_sink(std::shared_ptr<EventSink> windows,
                                         std::shared_ptr<EventListeners> listeners);

}  // namespace montaro::core
