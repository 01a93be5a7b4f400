#pragma once
// The storage service: one background task that, while the user is signed in, answers other
// PCs' offload asks about every 10 seconds and reports this PC's holdings in the first cycle,
// after a download or share change, and otherwise once more than 600 seconds went by. A change
// reported by the service's change feed starts the next cycle at once, so a new ask is answered
// soon.

#include <chrono>

#include "app/runtime/timers.hpp"

namespace montaro::core {
class App;
}

namespace montaro::storage {

inline constexpr std::chrono::milliseconds k_storage_cycle = std::chrono::seconds(10);
inline constexpr std::chrono::seconds k_holdings_at_latest{600};

// Starts the task; it runs until the runtime stops. Its waits and the time since the last report
// run on `timers` (none: the application's).
void start_storage_service(core::App& app, runtime::Timers* timers = nullptr);

}  // namespace montaro::storage
