#pragma once
// Flags becoming workspace notes of kind "flag" on their recording, once the recording lies in a
// folder this PC shares; until then a flag waits in `obs_flags` for a later run.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "base/error.hpp"
#include "base/timers.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

inline constexpr std::chrono::milliseconds k_flag_notes_period = std::chrono::seconds(60);

// One run over every waiting flag with a file. Runs never overlap, nor overlap an undo. Callers
// await it and go on: it always answers success, and a flag it can't note waits for the next run.
boost::asio::awaitable<base::Status> flags_to_notes(core::App& app);

// A run every k_flag_notes_period on `timers` until the runtime stops.
void start_flag_notes_task(core::App& app, base::Timers& timers);

}  // namespace montaro::obs
