#pragma once
// The names of the workspace members' devices by endpoint id, as the access guard last heard
// them from the service: how the sends view names the PCs this PC sends to. Entries only grow or
// change; a device of someone who left keeps its name until the program ends.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::core {

class AppState;

struct DeviceName {
  std::string person;  // the member's e-mail address
  std::string device;
  bool operator==(const DeviceName&) const = default;
};

class KnownDevices {
 public:
  // A later entry for the same endpoint id replaces the earlier one.
  void put(const std::string& endpoint_id, DeviceName name);
  std::optional<DeviceName> find(std::string_view endpoint_id) const;

 private:
  mutable std::mutex mutex_;  // held for one insert or one lookup
  std::map<std::string, DeviceName, std::less<>> names_;
};

// The names recorded for the endpoint id (exact text), or none.
std::optional<DeviceName> known_device(AppState& state, std::string_view endpoint_id);

}  // namespace montaro::core
