#pragma once
// Ids of new notes and cards: "<kind>:<device>-<Unix nanoseconds>-<n>", where n comes from one
// counter shared by both kinds for the life of the process, so ids made at the same nanosecond
// still differ.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::review {

enum class ItemKind { note, task };

// "note" or "task".
std::string_view item_kind_text(ItemKind kind);

// The id from its parts; a time before 1970 counts as 0.
std::string item_id(ItemKind kind, std::string_view device, std::chrono::system_clock::time_point now,
                    std::uint64_t number);

// This PC's device id on the service (`server_device_id`), the state's clock and the next number
// of the counter; "Sign in first." when the PC has no device id, and then the counter is left.
base::Result<std::string> new_item_id(core::AppState& state, ItemKind kind);

}  // namespace montaro::review
