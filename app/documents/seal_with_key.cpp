#include "app/documents/detail/seal_with_key.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/key_material/key_store.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"

namespace montaro::server::detail {
namespace {

constexpr std::string_view k_waiting_for_key =
    "This PC can't write to this workspace yet: it's waiting for the workspace's key from its "
    "owner's PC (it needs to be on).";

bool lacks_key(const keys::SealOutcome& outcome) {
  return outcome.kind == keys::SealOutcome::Kind::unknown_workspace ||
         outcome.kind == keys::SealOutcome::Kind::key_missing;
}

// Fetches the workspace's keys once and imports those sealed to this user. A service without key
// endpoints counts as a workspace that does not seal.
base::Status fetch_ws_keys(const ApiClient& client, WorkspaceId workspace, core::AppState* state) {
  auto reply = get_workspace_keys(client, workspace);
  if (!reply) {
    if (reply.error().code() != RequestError::no_endpoint) {
      return base::fail(std::move(reply).error());
    }
    reply = WsKeys{};
  }
  keys::KeyCache& held = core::app_services(client).keys;
  if (state != nullptr) {
    auto connection = state->lock_database();
    keys::import_ws_keys(held, &*connection, workspace, *reply);
  } else {
    keys::import_ws_keys(held, nullptr, workspace, *reply);
  }
  return {};
}

}  // namespace

base::Result<keys::SealOutcome> seal_fetching_key(const ApiClient& client, WorkspaceId workspace,
                                                  core::AppState* state,
                                                  const std::function<keys::SealOutcome()>& seal) {
  keys::SealOutcome outcome = seal();
  if (lacks_key(outcome)) {
    MONTARO_TRY_VOID(fetch_ws_keys(client, workspace, state));
    // A key upkeep round may have stored the key meanwhile; either way this is the last try.
    outcome = seal();
  }
  if (lacks_key(outcome)) {
    core::app_services(client).key_wake.wake();
    return base::fail(std::string(k_waiting_for_key));
  }
  return outcome;
}

}  // namespace montaro::server::detail
