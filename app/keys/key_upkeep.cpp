#include "app/keys/key_upkeep.hpp"

#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/detail/text.hpp"
#include "app/keys/key_jobs.hpp"
#include "app/keys/user_key.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"

namespace montaro::keys {
namespace {

// A failure that means the service as a whole is out of reach: the round stops there.
bool ends_round(const base::Error& error) {
  const std::error_code& code = error.code();
  return code == server::RequestError::signed_out || code == server::RequestError::unreachable ||
         code == server::RequestError::server_error;
}

void write_relays(core::AppState& state, const server::ApiClient& client) {
  auto relays = server::get_relays(client);
  if (!relays) return;
  std::string joined;
  for (const std::string& url : relays->urls) {
    if (!joined.empty()) joined += ' ';
    joined += url;
  }
  auto connection = state.lock_database();
  (void)core::write_setting(*connection, "relay_urls", joined);
}

// The start of a round, up to making sure of the user key: a status when the round ends there.
struct Opening {
  std::optional<key_material::KeyStatus> ended;
  server::ApiClient client;
};

Opening open_round(core::AppState& state) {
  key_material::KeyStatus status;
  if (!core::get_setting(state, "session_token")) {
    status.state = "signed_out";
    return {status, server::ApiClient()};
  }
  server::ApiClient client = server::session_client(state);
  if (auto probe = server::get_my_keys(client);
      !probe && probe.error().code() == server::RequestError::no_endpoint) {
    status.state = "server_old";
    status.error = std::string(k_server_old_text);
    return {status, std::move(client)};
  }
  write_relays(state, client);
  return {std::nullopt, std::move(client)};
}

// Who the round works for.
struct RoundIds {
  server::UserId user;
  std::int64_t device = -1;  // none
};

// The ids, and this account's other PCs that wait for a copy of the user key added to `status`.
base::Result<RoundIds> list_approvals(core::AppState& state, const server::ApiClient& client,
                                      key_material::KeyStatus& status) {
  const std::optional<server::UserId> user_id = stored_user_id(state);
  if (!user_id) return base::fail("not signed in");
  const std::int64_t device_id = core::read_server_device_id(state).value_or(-1);
  MONTARO_TRY(auto mine, server::get_my_keys(client));
  for (const server::KeyDevice& device : mine.devices) {
    if (device.device_id.value != device_id && device.public_key && !device.has_copy) {
      status.approvals.push_back(key_material::DeviceApproval{device.device_id, device.name});
    }
  }
  return RoundIds{*user_id, device_id};
}

// In the key-making turn: a workspace being created has its first key and its name before the
// round lists it.
base::Status visit_workspaces(core::AppState& state, const server::ApiClient& client,
                              const RoundIds& ids, const WorkspaceUpkeep& workspace_upkeep,
                              key_material::KeyStatus& status) {
  MONTARO_TRY(auto workspaces, server::get_workspaces(client));
  if (!workspace_upkeep) return {};
  const RoundContext context{state, client, ids.user, ids.device,
                             state.services().keys.user_key_public_text().value_or("")};
  for (const server::Workspace& workspace : workspaces) {
    auto done = workspace_upkeep(context, workspace, status);
    if (done) continue;
    if (ends_round(done.error())) return base::fail(std::move(done).error());
    if (!status.error) status.error = base::redact_addresses(done.error().full_text());
  }
  return {};
}

}  // namespace

boost::asio::awaitable<base::Result<key_material::KeyStatus>> key_upkeep(
    core::App& app, core::AppState& state, const WorkspaceUpkeep& workspace_upkeep) {
  runtime::Runtime& runtime = app.runtime();
  auto open = [&state] { return open_round(state); };
  Opening opening = co_await runtime::spawn_blocking(runtime, std::move(open));
  if (opening.ended) co_return std::move(*opening.ended);
  const server::ApiClient& client = opening.client;

  key_material::KeyStatus status;
  status.state = "ready";
  MONTARO_CO_TRY(auto holds, co_await ensure_user_key(app, state, client));
  if (!holds) {
    status.state = "locked";
    co_return status;
  }

  auto look = [&state, &client, &status] { return list_approvals(state, client, status); };
  MONTARO_CO_TRY(auto ids, co_await runtime::spawn_blocking(runtime, std::move(look)));

  auto visit = [&state, &client, &ids, &workspace_upkeep, &status] {
    return visit_workspaces(state, client, ids, workspace_upkeep, status);
  };
  // A plain preferences backup is not sealed here: any PC of the account, approved or not, can
  // have stored it, and sealing it would make it read as this account's own.
  MONTARO_CO_TRY_VOID(co_await in_key_turn(app, state, std::move(visit)));
  co_return status;
}

void record_round(key_material::KeyStatusSlot& slot,
                  base::Result<key_material::KeyStatus> outcome) {
  if (outcome) {
    slot.replace(std::move(outcome).value());
    return;
  }
  std::string text = base::error_text(outcome.error());
  if (!slot.set_error(text)) {
    key_material::KeyStatus failed;
    failed.error = std::move(text);
    slot.replace(std::move(failed));
  }
}

}  // namespace montaro::keys
