#pragma once
// The gate in front of fetching another PC's thumbnails: one fetch per announcement at a time,
// and at most one start per announcement in any 60 seconds of the application's clock.

#include <chrono>
#include <string>

#include "app/core/thumb_memory.hpp"

namespace montaro::shares {

inline constexpr std::chrono::seconds k_thumb_fetch_pause{60};

// True when a fetch for `doc_id` may start now; it is then counted as running and its start
// time kept. Called under the state's lock.
bool begin_thumb_fetch(core::ThumbState& state, const std::string& doc_id,
                       std::chrono::steady_clock::time_point now);

// The fetch for `doc_id` ended, however; its start time stays.
void end_thumb_fetch(core::ThumbState& state, const std::string& doc_id);

}  // namespace montaro::shares
