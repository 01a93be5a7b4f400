#pragma once
// What the player's state thread tells the page, and when: the values of the event
// `player-state`, and the decision to send them now or hold them back.

#include <chrono>
#include <string>

namespace montaro::review::player {

inline constexpr std::string_view k_player_state_event = "player-state";

struct PlayerState {
  double time_ms = 0;
  bool paused = true;
  double duration_ms = 0;
  double speed = 1;
  bool ready = false;
  bool operator==(const PlayerState&) const = default;
};

// The payload: `timeMs`, `paused`, `durationMs`, `speed`, `ready`, in that order.
std::string player_state_json(const PlayerState& state);

using PlayerClock = std::chrono::steady_clock;

// Whether `current` goes out now. Pause and readiness at once; while paused a position change at
// once (seeks and steps) and the rest at most every 30 ms; while playing everything at most every
// 30 ms.
bool should_send(const PlayerState& current, const PlayerState& sent, PlayerClock::time_point now,
                 PlayerClock::time_point last_event);

inline constexpr std::chrono::milliseconds k_state_gap{30};

}  // namespace montaro::review::player
