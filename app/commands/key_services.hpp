#pragma once
// The key hooks of the core commands, filled from this build's end-to-end key subsystem.

#include "app/commands/core_services.hpp"

namespace montaro::commands {

// Every hook the key subsystem provides; `clear_key_cache` and `join_ws_keys` stay empty.
KeyServices key_services();

}  // namespace montaro::commands
