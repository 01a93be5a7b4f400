#pragma once
// Named events from the core to the page's windows.

#include <string_view>

#include "base/error.hpp"

namespace montaro::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event to every window; `payload_json` is one JSON value, e.g. "null".
  virtual base::Status emit(std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace montaro::core
