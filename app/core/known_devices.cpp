/*
 * Keeps device names by endpoint id in a map behind a mutex, so recording and lookup can run on
 * different threads. A lookup returns a copy, which a later replacement leaves unchanged.
 */
#include "app/core/known_devices.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::core {

void KnownDevices::put(const std::string& endpoint_id, DeviceName name) {
  std::lock_guard held(mutex_);
  names_.insert_or_assign(endpoint_id, std::move(name));
}

std::optional<DeviceName> KnownDevices::find(std::string_view endpoint_id) const {
  std::lock_guard held(mutex_);
  auto found = names_.find(endpoint_id);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

std::optional<DeviceName> known_device(AppState& state, std::string_view endpoint_id) {
  return state.services().known_devices.find(endpoint_id);
}

}  // namespace montaro::core
