#pragma once
// What the thumbnail stage remembers while the program runs (app/core/thumb_memory.hpp), kept by
// the application, so two application cores in one process never see each other's.

#include "app/core/thumb_memory.hpp"
#include "base/guarded.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::shares::detail {

using core::ThumbState;

// Hold the lock only for copies and small updates, never across a wait or a job.
base::Guarded<ThumbState>& thumb_state(core::AppState& state);

// Empties the state as a restart of the program would; for tests.
void restart_thumb_state(core::AppState& state);

}  // namespace montaro::shares::detail
