#pragma once
// Workspace keys as the owner's PCs keep them: a new epoch's key for a list of recipients, every
// held key for one more member, which members are trusted with them, and the per-round upkeep of
// one workspace on every PC.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/key_material/key_status.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/server/ids.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::server {
struct WsKeys;
}

namespace montaro::keys {

// A member a key is sealed to: its user public key text.
struct KeyRecipient {
  server::UserId user;
  std::string public_key;
};

// What the key work needs of the rest of the application.
struct KeyHooks {
  // Writes a "security" activity entry for the workspace. Empty: the local activity log.
  std::function<void(core::AppState&, const std::string& text, server::WorkspaceId)> log_activity;
  const base::Clock* clock = &base::system_clock();
};

// "security" activity through the hook, or the local log.
void log_security(const KeyHooks& hooks, core::AppState& state, const std::string& text,
                  server::WorkspaceId workspace);

// Makes the key of `epoch`, uploads it sealed to every recipient as the workspace's current
// epoch, and only then stores and holds it.
base::Status new_ws_key(core::AppState& state, const server::ApiClient& client,
                        const std::vector<KeyRecipient>& recipients, server::WorkspaceId workspace,
                        std::int64_t epoch);

// Uploads every key held for the workspace, oldest epoch first, sealed to `public_key`, records
// the member as holding each, and trusts that key once all went up.
base::Status share_ws_key(core::AppState& state, const server::ApiClient& client,
                          std::string_view public_key, server::WorkspaceId workspace,
                          server::UserId user, const std::optional<std::string>& invite);

// For a workspace this user owns whose current key this PC holds: who holds it, who left (then a
// new epoch), the first seeding of trust, and for every other member the hand-out, a trust row
// or an entry of the status. `keys` has its unusable member keys dropped already.
base::Status keep_member_trust(const RoundContext& context, const KeyHooks& hooks,
                               const server::Workspace& workspace, const server::WsKeys& keys,
                               key_material::KeyStatus& status);

// One workspace's key upkeep in a round, on any PC.
base::Status sync_ws_keys(const RoundContext& context, const KeyHooks& hooks,
                          const server::Workspace& workspace, key_material::KeyStatus& status);

// `sync_ws_keys` as the round's per-workspace step, then this PC's endpoint claim.
WorkspaceUpkeep workspace_key_upkeep(KeyHooks hooks = {});

}  // namespace montaro::keys
