// Sealing workspace keys to members and uploading them: a new epoch, or every held epoch for one
// more member.

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::keys {

// The hook replaces the activity entry rather than adding to it, so a text goes to one of the two.
void log_security(const KeyHooks& hooks, core::AppState& state, const std::string& text,
                  server::WorkspaceId workspace) {
  if (hooks.log_activity) {
    hooks.log_activity(state, text, workspace);
  } else {
    core::append_activity(state, "security", text, workspace.value, std::nullopt);
  }
}

// Makes one random key and seals it to each recipient on its own, then uploads all copies in one
// request. A single recipient key that can't be parsed or sealed to ends the call before anything
// is sent. The caller's own account gets a copy only if it is in `recipients`; make_next_key puts
// it first.
base::Status new_ws_key(core::AppState& state, const server::ApiClient& client,
                        const std::vector<KeyRecipient>& recipients, server::WorkspaceId workspace,
                        std::int64_t epoch) {
  const key_material::Secret key = key_material::Secret::random();
  // The label is built from the workspace and the epoch, so each epoch's copies are sealed under a
  // label of their own; share_ws_key builds it the same way.
  const std::string label = key_material::labels::workspace_key_label(workspace, epoch);
  server::WsKeysUpload upload{epoch, {}, true};
  for (const KeyRecipient& recipient : recipients) {
    MONTARO_TRY(auto public_key, key_material::parse_public_key(recipient.public_key));
    MONTARO_TRY(auto sealed, key_material::seal_to_key(public_key, key.bytes(), label));
    upload.copies.emplace_back(recipient.user.value, std::move(sealed));
  }
  if (auto put = server::put_workspace_keys(client, workspace, upload); !put) return put;
  {
    // Stored only now that the service knows the epoch: no local key the service lacks.
    auto connection = state.lock_database();
    // When this fails the service already has the epoch, but the cache below isn't given the key.
    if (auto stored = store_key(*connection, "ws", workspace.value, epoch, key); !stored) {
      return stored;
    }
    for (const KeyRecipient& recipient : recipients) {
      add_ws_recipient(*connection, workspace, epoch, recipient.user);
    }
  }
  state.services().keys.hold_new_ws_key(workspace, epoch, key);
  return {};
}

// Sends one request per held epoch, in rising order, and stops at the first failure. With epochs
// 1, 2 and 3 held and 2 refused, epoch 1 stays uploaded and recorded, 3 is not tried, and the
// member's key is not trusted.
base::Status share_ws_key(core::AppState& state, const server::ApiClient& client,
                          std::string_view public_key, server::WorkspaceId workspace,
                          server::UserId user, const std::optional<std::string>& invite) {
  // Parsed before the loop, so an unreadable key fails with nothing uploaded.
  MONTARO_TRY(auto parsed, key_material::parse_public_key(public_key));
  for (const auto& [epoch, key] : state.services().keys.held_ws_keys(workspace)) {
    MONTARO_TRY(auto sealed, key_material::seal_to_key(
                                 parsed, key.bytes(),
                                 key_material::labels::workspace_key_label(workspace, epoch)));
    const server::WsKeysUpload upload{epoch, {{user.value, std::move(sealed)}}, false};
    if (auto put = server::put_workspace_keys(client, workspace, upload); !put) return put;
    // This lock ends with each pass, so the next request goes out without it.
    auto connection = state.lock_database();
    add_ws_recipient(*connection, workspace, epoch, user);
  }
  auto connection = state.lock_database();
  // Reached only when each held epoch went up. With no epoch held, the loop does nothing and the
  // key is still trusted.
  trust_member_key(*connection, workspace, user, std::string(public_key), invite);
  return {};
}

}  // namespace montaro::keys
