#pragma once
// What the last key upkeep round found, kept for the encryption status, and the one signal that
// starts the next round at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/server/ids.hpp"

namespace montaro::keys {

// Another PC of the account that registered a device key and holds no copy of the user key.
struct DeviceApproval {
  server::DeviceId device_id;
  std::string name;
};

// A workspace member waiting for a key decision.
struct KeyRequest {
  server::WorkspaceId workspace;
  std::string workspace_name;  // opened
  server::UserId user_id;
  std::string email;
  std::string reason;      // "new_key", "email", "code"; empty in `not_updated`
  std::string public_key;  // as the service lists it; empty in `not_updated`
};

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

// Empty until the first round has ended.
KeyStatusSlot& last_key_status();

// A wake-up with room for one: waking while nobody waits stores it for the next wait, and several
// wake-ups before that wait count as one.
class WakeSignal {
 public:
  void wake();
  // True at once when a wake-up is stored (it is used up), else when one comes within `timeout`;
  // false when the time ran out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stored_ = false;
};

// The signal the key upkeep task waits on.
WakeSignal& key_upkeep_signal();
// Starts the next key upkeep round at once; callable from anywhere at any time.
void wake_key_upkeep();

}  // namespace montaro::keys
