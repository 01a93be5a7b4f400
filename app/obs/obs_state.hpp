#pragma once
// The OBS link's process-wide state: the link and recording state that the status command, the
// flags and the dock read, the wake-ups of the link loop, the key service and the dock server,
// the key pause, and the lock that keeps turning flags into notes and undoing them apart. One set
// per application state, made with its defaults on first use; never stored.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/obs/dock_status.hpp"
#include "app/runtime/wake_signal.hpp"
#include "base/async_mutex.hpp"

namespace montaro::core {
class AppState;
class EventSink;
}  // namespace montaro::core

namespace montaro::obs {

class ObsClient;  // obs_link.hpp

// Field names follow the status reply's where it has them.
struct ObsState {
  std::shared_ptr<ObsClient> connection;  // present while connected
  bool connected = false;
  std::optional<std::string> version;
  std::optional<std::string> error;  // the last failed attempt's message
  bool recording = false;
  std::optional<std::string> file;  // the current (or, after a stop, the last) recording file
  std::optional<std::int64_t> file_start;  // Unix ms where `file` begins
  std::uint64_t file_base = 0;             // OBS's recording duration in ms when `file` began
  std::uint32_t flags_this_recording = 0;
  bool streaming = false;
  std::uint32_t flags_this_stream = 0;
  std::optional<std::string> last_flag;
  std::vector<std::pair<std::uint32_t, std::string>> key_errors;  // (0-based button, message)
  bool keys_paused = false;
};

// A press of a flag button's key: its 0-based position in the saved buttons.
using KeyPressSender = std::function<void(std::uint32_t position)>;

struct ObsTables {
  // Hold only to copy or set fields; never across a wait, and never while holding the database
  // lock (this one is always taken first).
  std::mutex state_mutex;
  ObsState state;

  runtime::WakeSignal obs_settings_changed;   // the link loop starts a new cycle
  runtime::WakeSignal hotkeys_changed;        // the key service takes the buttons again
  runtime::WakeSignal dock_settings_changed;  // the dock server starts again
  runtime::WakeSignal twitch_wake;            // the clip check looks at once

  // Unix ms until which the global keys are paused; 0 when they are not.
  std::atomic<std::int64_t> hotkeys_paused_until{0};

  // Held for a whole run of turning flags into notes and for a whole undo; may be held across
  // waits, never taken while holding the database lock.
  base::AsyncMutex flag_notes_lock;

  // The dock token is made once, under this lock.
  std::mutex dock_token_mutex;

  // Held only to copy or replace the status; no other lock is taken while it is held.
  std::mutex dock_status_mutex;
  DockStatus dock_status;
};

ObsTables& obs_tables(core::AppState& state);

// A copy of the state, under its lock.
ObsState copy_obs_state(core::AppState& state);
// Runs `change` on the state under its lock; `change` must only set fields.
void update_obs_state(core::AppState& state, const std::function<void(ObsState&)>& change);

// "obs-changed" with no payload to every window; a failure to tell them is dropped.
void emit_obs_changed(core::EventSink& events);

}  // namespace montaro::obs
