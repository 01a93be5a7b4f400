/*
 * Guards the dock's status with one mutex: a write replaces the whole value and a read copies it,
 * so running and error stay a matching pair.
 */
#include "app/obs/dock_status.hpp"

#include <mutex>
#include <utility>

#include "app/obs/obs_state.hpp"

namespace montaro::obs {

DockStatus copy_dock_status(core::AppState& state) {
  ObsTables& tables = obs_tables(state);
  std::lock_guard lock(tables.dock_status_mutex);
  return tables.dock_status;
}

void set_dock_status(core::AppState& state, DockStatus status) {
  ObsTables& tables = obs_tables(state);
  std::lock_guard lock(tables.dock_status_mutex);
  tables.dock_status = std::move(status);
}

}  // namespace montaro::obs
