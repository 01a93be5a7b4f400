/*
 * Gets the account's user secret into this PC's key cache and database, by making it or by opening
 * the copy the service keeps for this device. ensure_user_key queues one job, which asks the
 * service for the account's keys, registers the device key if needed, and then makes a first
 * upload, keeps the secret already held or opens the copy. hold_user_key and make_first_user_key
 * write the database row before they change the cache, so a failed write leaves the cache as it
 * was. When a first upload fails, open_after_failed_upload asks the service again to see whether a
 * usable key is there after all.
 */
#include "app/keys/user_key.hpp"

#include <optional>
#include <string>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/detail/first_user_key.hpp"
#include "app/keys/key_jobs.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/start_over.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/decimal.hpp"
#include "base/try.hpp"

namespace montaro::keys {
namespace {

// Asks the service only while the setting is absent, so later calls cost no request. The first
// lock ends with its block, before get_me goes out.
base::Status remember_user_id(core::AppState& state, const server::ApiClient& client) {
  {
    auto connection = state.lock_database();
    MONTARO_TRY(auto stored, core::read_setting(*connection, "user_id"));
    if (stored) return {};
  }
  MONTARO_TRY(auto me, server::get_me(client));
  auto connection = state.lock_database();
  return core::write_setting(*connection, "user_id", std::to_string(me.user.id.value));
}

// This PC's copy of the account's user key, opened with the device secret; none when there is
// no copy, it doesn't open, or it holds another key than the account's.
base::Result<std::optional<key_material::Secret>> open_my_copy(const key_material::Secret& device,
                                                               const server::MyKeys& mine) {
  // Without the account's public key there is nothing to check a copy against, so it isn't opened.
  if (!mine.public_key || !mine.my_copy) return std::optional<key_material::Secret>();
  auto opened = open_sealed_key(device, *mine.my_copy, key_material::labels::user_key);
  if (!opened) return std::optional<key_material::Secret>();
  auto user = key_material::Secret::from(opened->bytes());
  // Unlike a copy that won't open, one that opens to bytes of the wrong length ends the call with
  // an error.
  if (!user) return base::fail("a key must be 32 bytes");
  // Opening proves only that the copy was sealed to this device, not which key is inside. The
  // public key derived from the secret must therefore equal the account's.
  if (key_material::public_key_text(*user) != *mine.public_key)
    return std::optional<key_material::Secret>();
  return user;
}

base::Result<bool> hold_user_key(core::AppState& state, const key_material::Secret& user) {
  {
    auto connection = state.lock_database();
    // The zeros stand where new_ws_key passes a workspace id and an epoch; a user key has neither.
    MONTARO_TRY_VOID(store_key(*connection, "user", 0, 0, user));
  }
  state.services().keys.set_user_key(user);
  return true;
}

// A first upload that didn't go through finds the account holding a key by now when another
// process of this PC made it meanwhile, or when the reply to this one was lost: then this PC's
// copy of it is what counts. Any other outcome keeps the upload's own error, and nothing changes.
base::Result<bool> open_after_failed_upload(core::AppState& state, const server::ApiClient& client,
                                            const key_material::Secret& device,
                                            base::Error failed) {
  auto mine = server::get_my_keys(client);
  if (!mine || !mine->public_key) return base::fail(std::move(failed));
  MONTARO_TRY(auto user, open_my_copy(device, *mine));
  if (!user) return base::fail(std::move(failed));
  {
    // Uses the backup the service returned, since the one built for the failed upload may hold
    // another secret. If confirming fails, the user key is not taken on.
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(confirm_recovery_key(*connection, mine->recovery));
  }
  return hold_user_key(state, *user);
}

}  // namespace

namespace detail {

base::Result<bool> make_first_user_key(core::AppState& state, const server::ApiClient& client,
                                       const key_material::Secret& device) {
  key_material::KeyCache& cache = state.services().keys;
  // A secret already in the cache is uploaded rather than replaced; a new random one is used only
  // when the cache has none.
  const key_material::Secret user = cache.user_secret().value_or(key_material::Secret::random());
  // The lambda limits the database lock to this read, so it is free again during the upload.
  base::Result<key_material::RecoveryKey> recovery = [&] {
    auto connection = state.lock_database();
    return pending_recovery_key(*connection);
  }();
  if (!recovery) return base::fail(std::move(recovery).error());
  MONTARO_TRY(auto device_key, key_material::parse_public_key(public_key_text(device)));
  MONTARO_TRY(auto copy,
              key_material::seal_to_key(device_key, user.bytes(), key_material::labels::user_key));
  server::MyKeysUpload upload{public_key_text(user), recovery_backup(*recovery, user), copy, false};
  if (auto put = server::put_my_keys(client, upload); !put) {
    return open_after_failed_upload(state, client, device, std::move(put).error());
  }
  {
    // Nothing is stored on this PC until the service has accepted the upload.
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(store_key(*connection, "user", 0, 0, user));
    MONTARO_TRY_VOID(confirm_recovery_key(*connection, upload.recovery));
  }
  cache.set_user_key(user);
  return true;
}

}  // namespace detail

namespace {

// In the key-making turn.
base::Result<bool> make_or_open_user_key(core::AppState& state, const server::ApiClient& client) {
  key_material::KeyCache& cache = state.services().keys;
  MONTARO_TRY(auto device, device_secret(state));
  MONTARO_TRY_VOID(remember_user_id(state, client));
  // The loop below needs this id to tell which listed device is this PC.
  const std::optional<std::int64_t> device_id = core::read_server_device_id(state);
  if (!device_id)
    return base::fail(base::Error("not signed in", server::RequestError::not_signed_in));

  MONTARO_TRY(auto mine, server::get_my_keys(client));
  // An empty cache also counts as different from the account's key. This step comes before the
  // cache is compared again further down.
  if (mine.public_key && cache.user_key_public_text() != mine.public_key) {
    MONTARO_TRY_VOID(finish_pending_start_over(state, *mine.public_key, mine.recovery));
  }
  {
    auto connection = state.lock_database();
    // Repeated on each call that gets this far: if an earlier upload went through but the local
    // writes after it failed, the recovery key is confirmed here and the secret is opened from the
    // uploaded copy below.
    MONTARO_TRY_VOID(confirm_recovery_key(*connection, mine.recovery));
  }

  const std::string device_public = key_material::public_key_text(device);
  // Stays false when this device isn't listed, has no key there or shows a different one; each of
  // these leads to an upload of the current key.
  bool registered = false;
  for (const server::KeyDevice& entry : mine.devices) {
    if (entry.device_id.value == *device_id) {
      registered = entry.public_key && *entry.public_key == device_public;
    }
  }
  // Done before the user key is looked at, because another PC can seal a copy only to a device key
  // it can see.
  if (!registered) {
    MONTARO_TRY_VOID(server::put_device_key(client, server::DeviceId(*device_id), device_public));
  }

  if (!mine.public_key) return detail::make_first_user_key(state, client, device);
  const std::string& account_key = *mine.public_key;
  // A held secret that no longer matches the account's key falls through to this device's copy.
  if (auto held = cache.user_secret(); held && public_key_text(*held) == account_key) {
    return true;
  }
  MONTARO_TRY(auto user, open_my_copy(device, mine));
  if (user) return hold_user_key(state, *user);
  // Whatever the cache still holds isn't the account's key, so it goes and the PC counts as
  // locked. The database row stays, so ever_held_user_key can still answer true.
  cache.lock()->user_key.reset();
  return false;
}

}  // namespace

boost::asio::awaitable<base::Result<bool>> ensure_user_key(core::App& app, core::AppState& state,
                                                           const server::ApiClient& client) {
  // The upkeep round and a command both get here as sign-in ends: the second must find the key
  // the first made, not upload a first key of its own.
  auto make = [&state, &client] { return make_or_open_user_key(state, client); };
  // The lambda refers to state and client without copying them, so both must live until the turn
  // has finished, not just until it is queued.
  co_return co_await in_key_turn(app, state, std::move(make));
}

bool ever_held_user_key(core::AppState& state) {
  if (state.services().keys.user_secret()) return true;
  auto connection = state.lock_database();
  auto held = has_user_key_row(*connection);
  return !held || *held;
}

std::optional<server::UserId> stored_user_id(core::AppState& state) {
  const std::optional<std::string> text = core::get_setting(state, "user_id");
  if (!text) return std::nullopt;
  // Reads back what remember_user_id wrote: the text "42" becomes UserId 42.
  auto id = base::parse_decimal(*text);
  if (!id) return std::nullopt;
  return server::UserId(*id);
}

}  // namespace montaro::keys
