#include "app/core/event_sink.hpp"

#include <cassert>

#include "app/core/event_names.hpp"

namespace montaro::core {

void check_event_name([[maybe_unused]] std::string_view name) {
  assert(is_event_name(name) && "an event name missing from event_names.hpp");
}

}  // namespace montaro::core
