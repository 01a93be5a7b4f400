#pragma once
// The Twitch link's process-wide state: the pending sign-in and the last outcome the status shows,
// and the two locks that keep token renewal apart from the link's end and placing sweeps apart
// from each other. One set per application state, made with its defaults on first use; never
// stored.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.hpp"

namespace montaro::core {
class AppState;
class EventSink;
}  // namespace montaro::core

namespace montaro::twitch {

// What the user types on Twitch's page, and where.
struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  bool operator==(const DeviceCode&) const = default;
};

struct TwitchState {
  std::optional<DeviceCode> device;  // present exactly while a sign-in is pending
  std::optional<std::string> error;  // of the last failed sign-in or clip check
  std::optional<std::int64_t> last_check;  // Unix ms of the last check that asked Twitch
  bool operator==(const TwitchState&) const = default;
};

struct TwitchTables {
  // Hold only to copy or set fields; never across a wait, and never while holding the database
  // lock (this one is always taken first).
  std::mutex state_mutex;
  TwitchState state;
  // Held for a whole token renewal and for a whole disconnect, across their requests; taken
  // before the database lock.
  base::AsyncMutex token_lock;
  // Held for a whole placing sweep, so sweeps never overlap.
  base::AsyncMutex clip_placing_lock;
};

TwitchTables& twitch_tables(core::AppState& state);

// A copy of the state, under its lock.
TwitchState copy_twitch_state(core::AppState& state);
// Runs `change` on the state under its lock; `change` must only set fields.
void update_twitch_state(core::AppState& state, const std::function<void(TwitchState&)>& change);

// "twitch-changed" with no payload to every window; a failure to tell them is dropped.
void emit_twitch_changed(core::EventSink& events);

}  // namespace montaro::twitch
