#include "app/documents/detail/seal_with_key.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"

namespace montaro::documents::detail {
namespace {

constexpr std::string_view k_waiting_for_key =
    "This PC can't write to this workspace yet: it's waiting for the workspace's key from its "
    "owner's PC (it needs to be on).";

bool lacks_key(const key_material::SealOutcome& outcome) {
  return outcome.kind == key_material::SealOutcome::Kind::unknown_workspace ||
         outcome.kind == key_material::SealOutcome::Kind::key_missing;
}

// Fetches the workspace's keys once and imports those sealed to this user. A service without key
// endpoints counts as a workspace that does not seal.
base::Status fetch_ws_keys(const server::ApiClient& client, server::WorkspaceId workspace,
                           core::AppState* state) {
  auto reply = get_workspace_keys(client, workspace);
  if (!reply) {
    if (reply.error().code() != server::RequestError::no_endpoint) {
      return base::fail(std::move(reply).error());
    }
    reply = server::WsKeys{};
  }
  key_material::KeyCache& held = core::app_services(client).keys;
  if (state != nullptr) {
    auto connection = state->lock_database();
    core::import_ws_keys(held, &*connection, workspace, *reply);
  } else {
    core::import_ws_keys(held, nullptr, workspace, *reply);
  }
  return {};
}

}  // namespace

base::Result<key_material::SealOutcome> seal_fetching_key(
    const server::ApiClient& client, server::WorkspaceId workspace, core::AppState* state,
    const std::function<key_material::SealOutcome()>& seal) {
  key_material::SealOutcome outcome = seal();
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

}  // namespace montaro::documents::detail
