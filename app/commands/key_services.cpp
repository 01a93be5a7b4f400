/*
 * Fills the table of key hooks through which the core commands reach the key subsystem. Each hook
 * is a small adapter that takes the state or client from its caller and passes it on, so the
 * commands don't call the key code directly.
 */
#include "app/commands/key_services.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/keys/join_keys.hpp"
#include "app/keys/user_key.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::commands {

// The lambdas capture nothing, so the table holds no reference to any one state and its hooks can
// be replaced or wrapped singly, as key_services_test.cpp does with ensure_user_key.
KeyServices key_services() {
  KeyServices s;
  s.forget_all_keys = [](core::AppState& state, core::Database& db) {
    return core::forget_all_keys(state.services().keys, db);
  };
  s.wake_key_upkeep = [](core::AppState& state) { state.services().key_wake.wake(); };
  // Works on the keys held by the services alone; forget_all_keys is the hook that is also given
  // the database.
  s.clear_key_cache = [](core::AppState& state) { state.services().keys.clear(); };
  s.ever_held_user_key = [](core::AppState& state) { return keys::ever_held_user_key(state); };
  s.join_ws_keys = [](core::App& app, core::AppState& state, const server::ApiClient& client,
                      server::WorkspaceId workspace, const std::optional<std::string>& secret) {
    return keys::join_ws_keys(app, state, client, workspace, secret);
  };
  s.ensure_user_key = [](core::App& app, core::AppState& state, const server::ApiClient& client) {
    return keys::ensure_user_key(app, state, client);
  };
  s.forget_ws_keys = [](core::AppState& state, core::Database& db,
                        server::WorkspaceId workspace) -> base::Status {
    core::forget_ws_keys(state.services().keys, db, workspace);
    // The hook must return a status, and this one reports success whenever the call returns.
    return {};
  };
  s.user_public_key = [](core::AppState& state) {
    return state.services().keys.user_key_public_text();
  };
  s.new_ws_key = [](core::AppState& state, const server::ApiClient& client,
                    server::WorkspaceId workspace,
                    const std::vector<TrustedMember>& members) -> base::Status {
    std::vector<keys::KeyRecipient> recipients;
    for (const TrustedMember& m : members) recipients.push_back({m.user, m.public_key});
    // The closing 1 is the epoch: a new workspace starts there, and its sealed name then begins
    // with "e1:1:".
    return keys::new_ws_key(state, client, recipients, workspace, 1);
  };
  s.set_workspace_name = [](const server::ApiClient& client, server::WorkspaceId workspace,
                            const std::string& name) -> base::Status {
    MONTARO_TRY_VOID(documents::set_workspace_name(client, workspace, name));
    return {};
  };
  return s;
}

}  // namespace montaro::commands
