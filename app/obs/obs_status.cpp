/*
 * Gathers the status reply from the stored settings, the database, the buttons, the dock and the
 * live link state. Each source is read in turn, not in one snapshot, so the parts may be moments
 * apart. A failed read of the waiting flags fails the whole reply.
 */
#include "app/obs/obs_status.hpp"

#include <algorithm>
#include <cstdint>

#include "app/core/app_state.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "base/try.hpp"

namespace montaro::obs {

base::Result<ObsStatus> obs_status(core::AppState& state) {
  const ObsSettings settings = obs_settings(state);
  ObsStatus status;
  status.enabled = settings.enabled;
  status.port = settings.port;
  status.has_password = !settings.password.empty();
  {
    auto connection = state.lock_database();
    MONTARO_TRY(auto waiting, waiting_flags(connection->db));
    for (auto& w : waiting) status.waiting.emplace_back(std::move(w.file), w.count);
  }
  status.keys = load_bindings(state);
  status.dock = dock_info(state);
  // Taken after the database lock is given back: the two are never held together.
  ObsState link = copy_obs_state(state);
  // Moving is fine because `link` is a private copy; the shared state keeps its values.
  status.key_errors = std::move(link.key_errors);
  // Only a key that works is offered for pressing, never one beside its own problem.
  for (std::uint32_t position = 0; position < status.keys.size(); ++position) {
    const Binding& b = status.keys[position];
    if (b.action != "flag") continue;
    // Errors carry the button's 0-based position, which matches the index into the loaded buttons.
    const bool failed = std::any_of(status.key_errors.begin(), status.key_errors.end(),
                                    [position](const auto& e) { return e.first == position; });
    if (!failed) status.hotkey = b.key;
    // Stops at the first flag button even when its key failed, so a later one is never offered
    // instead.
    break;
  }
  status.keys_paused = link.keys_paused;
  status.connected = link.connected;
  status.version = std::move(link.version);
  status.recording = link.recording;
  status.streaming = link.streaming;
  status.file = std::move(link.file);
  status.flags_this_recording = link.flags_this_recording;
  status.flags_this_stream = link.flags_this_stream;
  status.error = std::move(link.error);
  status.last_flag = std::move(link.last_flag);
  return status;
}

}  // namespace montaro::obs
