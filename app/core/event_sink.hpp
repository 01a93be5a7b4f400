#pragma once
// Named events from the core to the page's windows.

#include <cstddef>
#include <string_view>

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

}  // namespace montaro::core
