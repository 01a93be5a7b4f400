#pragma once
// What the last key upkeep round found, kept for the encryption status. The application keeps
// one (`core::AppServices`).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/server/ids.hpp"
#include "json/records.hpp"

namespace montaro::key_material {

// Another PC of the account that registered a device key and holds no copy of the user key.
struct DeviceApproval {
  server::DeviceId device_id;
  std::string name;
};
constexpr auto json_record(const DeviceApproval*) {
  return json::record<DeviceApproval>("DeviceApproval",
                                      json::field("deviceId", &DeviceApproval::device_id),
                                      json::field("name", &DeviceApproval::name));
}

// A workspace member waiting for a key decision.
struct KeyRequest {
  server::WorkspaceId workspace;
  std::string workspace_name;  // opened
  server::UserId user_id;
  std::string email;
  std::string reason;      // "new_key", "email", "code"; empty in `not_updated`
  std::string public_key;  // as the service lists it; empty in `not_updated`
};
constexpr auto json_record(const KeyRequest*) {
  using R = KeyRequest;
  return json::record<R>("KeyRequest", json::field("workspace", &R::workspace),
                         json::field("workspaceName", &R::workspace_name),
                         json::field("userId", &R::user_id), json::field("email", &R::email),
                         json::field("reason", &R::reason),
                         json::field("publicKey", &R::public_key));
}

// The outcome of one round, fields in the order the status shows them.
struct KeyStatus {
  std::string state;  // "signed_out", "server_old", "ready", "locked"; empty for a failed round
  std::optional<std::string> recovery;  // never set by the round; filled when shown
  std::vector<DeviceApproval> approvals;
  std::vector<KeyRequest> waiting;
  std::vector<KeyRequest> not_updated;
  std::vector<std::string> no_key;
  std::optional<std::string> error;
};
constexpr auto json_record(const KeyStatus*) {
  using S = KeyStatus;
  return json::record<S>("KeyStatus", json::field("state", &S::state),
                         json::field("recovery", &S::recovery),
                         json::field("approvals", &S::approvals),
                         json::field("waiting", &S::waiting),
                         json::field("notUpdated", &S::not_updated),
                         json::field("noKey", &S::no_key), json::field("error", &S::error));
}

// One record behind its own lock, held only to copy, swap or change the error.
class KeyStatusSlot {
 public:
  std::optional<KeyStatus> get() const;
  void replace(KeyStatus status);
  // False while the slot is still empty.
  bool set_error(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::optional<KeyStatus> status_;
};

}  // namespace montaro::key_material
