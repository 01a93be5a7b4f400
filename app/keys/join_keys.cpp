/*
 * Gives an account that has just joined a workspace its keys and, if the invite carried a secret,
 * sends a proof made from that secret. The order matters: the proof covers the account's public
 * key, so the key has to be listed first. Without a secret only the wake-up follows.
 */
#include "app/keys/join_keys.hpp"

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/user_key.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::keys {

namespace {

// Makes blocking requests, so it is run on the blocking pool. The wake-up comes last, once the
// service has accepted the proof.
base::Status send_join_proof(core::AppState& state, const server::ApiClient& client,
                             server::WorkspaceId workspace, const std::string& secret) {
  const std::optional<server::UserId> user = stored_user_id(state);
  if (!user) return base::fail("not signed in");
  // The public key is read from the service because a PC that does not hold the user key yet has
  // none of its own to use.
  MONTARO_TRY(auto mine, server::get_my_keys(client));
  if (!mine.public_key) return base::fail("no key yet");
  const std::string proof = key_material::join_proof(
      key_material::as_bytes(secret), workspace.value, user->value, *mine.public_key);
  if (auto sent = server::put_key_join(client, workspace, proof); !sent) return sent;
  state.services().key_wake.wake();
  return {};
}

}  // namespace

boost::asio::awaitable<base::Status> join_ws_keys(core::App& app, core::AppState& state,
                                                  const server::ApiClient& client,
                                                  server::WorkspaceId workspace,
                                                  const std::optional<std::string>& secret) {
  // Whether this PC holds the user key doesn't matter: the proof needs only the account's public
  // key, which the service lists either way.
  MONTARO_CO_TRY_VOID(co_await ensure_user_key(app, state, client));
  if (!secret) {
    state.services().key_wake.wake();
    co_return base::Status();
  }
  // The captured references reach the caller's objects, not copies, so these must live until the
  // job is done. The secret is known to be present here, which makes the dereference valid.
  auto send = [&state, &client, workspace, &secret] {
    return send_join_proof(state, client, workspace, *secret);
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), std::move(send));
}

}  // namespace montaro::keys
