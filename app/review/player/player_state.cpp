// The `player-state` payload and the rule of when it is sent.

#include "app/review/player/player_state.hpp"

#include <charconv>
#include <cmath>

namespace montaro::review::player {
namespace {

std::string number(double value) {
  if (!std::isfinite(value)) return "0";  // JSON has no word for these
  // The longest such text is 24 characters, so 32 hold it and the error code needs no check.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string player_state_json(const PlayerState& state) {
  return "{\"timeMs\":" + number(state.time_ms) + ",\"paused\":" + flag(state.paused) +
         ",\"durationMs\":" + number(state.duration_ms) + ",\"speed\":" + number(state.speed) +
         ",\"ready\":" + flag(state.ready) + "}";
}

bool should_send(const PlayerState& current, const PlayerState& sent, PlayerClock::time_point now,
                 PlayerClock::time_point last_event) {
  if (current.paused != sent.paused || current.ready != sent.ready) return true;
  if (current == sent) return false;
  // Both states agree on paused by now; a seek from 0 to 1500 passes here, while a speed change
  // waits for the gap.
  if (sent.paused && current.time_ms != sent.time_ms) return true;
  return now - last_event >= k_state_gap;
}

}  // namespace montaro::review::player
