/*
 * Gives access to the link state shared across the application, copying or changing it under its
 * mutex.
 */
#include "app/obs/obs_state.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/event_sink.hpp"

namespace montaro::obs {

ObsTables& obs_tables(core::AppState& state) {
  return state.services().layer_state.get<ObsTables>();
}

ObsState copy_obs_state(core::AppState& state) {
  ObsTables& tables = obs_tables(state);
  std::lock_guard lock(tables.state_mutex);
  return tables.state;
}

void update_obs_state(core::AppState& state, const std::function<void(ObsState&)>& change) {
  ObsTables& tables = obs_tables(state);
  std::lock_guard lock(tables.state_mutex);
  // The mutex is not recursive: a change that calls back into either state function would
  // deadlock.
  change(tables.state);
}

void emit_obs_changed(core::EventSink& events) { (void)events.emit("obs-changed", "null"); }

}  // namespace montaro::obs
