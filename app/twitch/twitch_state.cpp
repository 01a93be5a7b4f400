/*
 * Finds the one `TwitchTables` of an application state and lets callers read its fields as a copy
 * or change them in a callback, both under its mutex.
 */
#include "app/twitch/twitch_state.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/event_sink.hpp"

namespace montaro::twitch {

TwitchTables& twitch_tables(core::AppState& state) {
  return state.services().layer_state.get<TwitchTables>();
}

TwitchState copy_twitch_state(core::AppState& state) {
  TwitchTables& tables = twitch_tables(state);
  std::lock_guard lock(tables.state_mutex);
  return tables.state;
}

void update_twitch_state(core::AppState& state, const std::function<void(TwitchState&)>& change) {
  TwitchTables& tables = twitch_tables(state);
  std::lock_guard lock(tables.state_mutex);
  // Runs with the non-recursive mutex held, so `change` must not call `copy_twitch_state` or this
  // function again.
  change(tables.state);
}

void emit_twitch_changed(core::EventSink& events) { (void)events.emit("twitch-changed", "null"); }

}  // namespace montaro::twitch
