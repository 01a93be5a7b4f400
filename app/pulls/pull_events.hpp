#pragma once
// What the page hears of downloads: each report of a running fetch as "pull-event", with the
// file counts of the transfers badge kept on the way, and "pulls-changed" when the download list
// changed. A failure to emit is of no consequence.

#include <cstdint>

#include "engine/events.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::pulls {

// Called once per report, in the engine's order, on the task that runs the download. "planned"
// sets the download's file counts afresh, "progress" moves on the files done of an entry that
// exists; then {"id":…,"event":{"event":kind,"data":{…}}} is emitted.
void pull_event_payload(core::AppState& state, std::int64_t id, const engine::FetchEvent& event);

// Emits "pulls-changed" with no payload.
void emit_pulls_changed(core::AppState& state);

}  // namespace montaro::pulls
