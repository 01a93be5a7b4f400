#pragma once
// The recent streams as the settings page lists them, and when a run counts as still live.

#include <cstdint>
#include <vector>

#include "app/obs/recordings.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

// A run OBS may still be sending: open, and last seen less than two minutes before `now_ms`.
bool run_is_live(const StreamRunSummary& run, std::int64_t now_ms);

// The summary of the recent flagged runs with `live` worked out for now and `video_shared` from
// the shares. Takes the database lock itself.
base::Result<std::vector<StreamRunSummary>> listed_streams(core::AppState& state);

}  // namespace montaro::obs
