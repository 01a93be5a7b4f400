// The encryption commands of the page: what the last key upkeep round found, approving or signing
// out another PC of the account, granting a member the workspace keys, and unlocking this PC with
// the recovery key.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/key_status.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

namespace {

// Answers from the stored result of the last round and asks the service nothing, so it can be as
// old as that round.
base::Result<key_material::KeyStatus> e2e_status(Call& call, const NoArgs&) {
  key_material::KeyStatus status;
  if (auto held = call.state->services().key_status.get()) {
    status = std::move(*held);
  } else {
    // No round has ended yet since the store was made, which the page must be able to tell from a
    // round that found nothing.
    status.state = "starting";
  }
  // Without a session the whole record is replaced, not just its state, so approvals and member
  // names from an earlier sign-in are not shown. This has to come before the recovery key is
  // filled in, or the fresh record would wipe it.
  if (!core::get_setting(*call.state, "session_token")) {
    status = key_material::KeyStatus{};
    status.state = "signed_out";
  }
  {
    auto connection = call.state->lock_database();
    auto recovery = keys::read_recovery_setting(*connection, keys::k_recovery_setting);
    // A failed read is answered like a key that isn't there: the page gets null and the rest of
    // the status still goes out.
    status.recovery = recovery ? *recovery : std::nullopt;
  }
  return status;
}

// Another PC of the account, by the service's id for it.
struct DeviceArgs {
  std::int64_t device = 0;
};
constexpr auto json_record(const DeviceArgs*) {
  return json::record<DeviceArgs>("DeviceArgs", json::field("device", &DeviceArgs::device));
}

// Seals this account's user key to the other PC's public key and uploads the result, so the
// service only carries a copy that PC can open. The checks run from the device's side to this
// PC's: listed, has a key, then whether this PC holds the user key itself.
base::Result<Done> e2e_allow_device(Call& call, const CoreServices& services,
                                    const DeviceArgs& args) {
  const std::int64_t device = args.device;
  const server::ApiClient client = server::session_client(*call.state);
  MONTARO_TRY(auto mine, server::get_my_keys(client));
  // Points into mine.devices, so mine has to stay alive and unchanged until the activity line has
  // used the name.
  const server::KeyDevice* entry = nullptr;
  for (const server::KeyDevice& d : mine.devices) {
    if (d.device_id.value == device) {
      entry = &d;
      break;
    }
  }
  if (!entry) return base::fail("That PC isn't signed in to your account.");
  // A PC is listed from its sign-in, but its public key is uploaded in a separate step; until then
  // there is nothing to seal to.
  if (!entry->public_key) return base::fail("That PC hasn't finished signing in yet.");
  const std::optional<key_material::Secret> user = call.state->services().keys.user_secret();
  if (!user) return base::fail("This PC can't allow others: it's locked itself.");
  auto their_key = key_material::parse_public_key(*entry->public_key);
  if (!their_key) return base::fail(their_key.error().message());
  auto copy = key_material::seal_to_key(*their_key, user->bytes(), key_material::labels::user_key);
  if (!copy) return base::fail(copy.error().message());
  MONTARO_TRY_VOID(server::put_device_copy(client, server::DeviceId(device), *copy));
  // Logged only once the upload has succeeded, so the activity list never reports an approval the
  // service refused.
  log_activity(services, *call.state, "security",
               "Allowed " + entry->name + " to read your workspaces");
  call.state->services().key_wake.wake();
  return Done{};
}

base::Result<Done> e2e_deny_device(Call& call, const CoreServices& services,
                                   const DeviceArgs& args) {
  // A refusal by the service returns here, before the log line and the wake, so a failed sign-out
  // leaves no trace.
  MONTARO_TRY_VOID(server::post_device_signout(server::session_client(*call.state),
                                               server::DeviceId(args.device)));
  log_activity(services, *call.state, "security", "Signed out a PC you didn't recognise");
  call.state->services().key_wake.wake();
  return Done{};
}

// A member of a workspace, with the key the person checked with them.
struct AllowMemberArgs {
  server::WorkspaceId workspace;
  std::int64_t user = 0;
  std::string public_key;
};
constexpr auto json_record(const AllowMemberArgs*) {
  using A = AllowMemberArgs;
  return json::record<A>("AllowMemberArgs", json::field("workspace", &A::workspace),
                         json::field("user", &A::user), json::field("publicKey", &A::public_key));
}

// Fetches the member list anew and compares it with the key the person checked before any
// workspace key is shared. The list shown on the page may be older than the service's answer now.
base::Result<Done> e2e_allow_member(Call& call, const CoreServices& services,
                                    const AllowMemberArgs& args) {
  const std::string& confirmed = args.public_key;
  const server::WorkspaceId ws = args.workspace;
  const server::ApiClient client = server::session_client(*call.state);
  MONTARO_TRY(auto listed, server::get_workspace_keys(client, ws));
  const server::KeyMember* member = nullptr;
  for (const server::KeyMember& m : listed.members) {
    if (m.user_id.value == args.user) {
      member = &m;
      break;
    }
  }
  if (!member) return base::fail("That person isn't in this workspace.");
  // The key the user confirmed is never trusted once the service shows another one.
  if (!member->public_key || !key_material::same_text(*member->public_key, confirmed)) {
    // This refusal wakes the key upkeep as well, because the page's record still shows the old key
    // and a new round is needed to replace it.
    call.state->services().key_wake.wake();
    return base::fail("Their key changed again just now. Check with them, then try once more.");
  }
  // Passes the confirmed text, not the one just listed, so what is shared is tied to the key the
  // person actually checked.
  if (auto shared = keys::share_ws_key(*call.state, client, confirmed, ws, member->user_id,
                                       member->invite_proof);
      !shared) {
    return base::fail(shared.error().message());
  }
  // The workspace id files the entry under that workspace; the entries about PCs belong to no
  // workspace and leave it out.
  log_activity(services, *call.state, "security", "Let " + member->email + " read this workspace",
               ws.value);
  call.state->services().key_wake.wake();
  return Done{};
}

// The recovery key as the person typed it.
struct UnlockArgs {
  std::string recovery;
};
constexpr auto json_record(const UnlockArgs*) {
  return json::record<UnlockArgs>("UnlockArgs", json::field("recovery", &UnlockArgs::recovery));
}

// Proves the typed key against the account before changing anything. Then this PC's public key
// goes to the service, next a copy of the user key sealed to it, and only after both uploads is
// the key stored here and put to use.
base::Result<Done> e2e_unlock(Call& call, const CoreServices& services, const UnlockArgs& args) {
  const std::optional<key_material::RecoveryKey> recovery = keys::parse_recovery_key(args.recovery);
  if (!recovery) {
    return base::fail(
        "That doesn't look like a recovery key: 32 letters and digits, in groups of four.");
  }
  const server::ApiClient client = server::session_client(*call.state);
  MONTARO_TRY(auto mine, server::get_my_keys(client));
  // Both are needed: the backup is what the recovery key opens, and the public key is what the
  // opened result is checked against.
  if (!mine.public_key || !mine.recovery) {
    return base::fail("Your account has no recovery key on the server.");
  }
  const std::optional<key_material::Secret> user = keys::open_recovery_backup(*recovery, *mine.recovery);
  // Opening the backup isn't enough: the secret inside must also give the account's public key, or
  // this PC would take up a key that other members' copies don't fit. Both failures get the same
  // sentence.
  if (!user || key_material::public_key_text(*user) != *mine.public_key) {
    return base::fail("That recovery key doesn't fit this account. Check it, letter by letter.");
  }
  auto device = core::device_secret(*call.state);
  if (!device) return base::fail(device.error().message());
  const std::optional<std::int64_t> device_id = core::read_server_device_id(*call.state);
  if (!device_id) return base::fail("Sign in first.");
  const std::string device_public = key_material::public_key_text(*device);
  // The device key goes up before the copy, since the copy below is sealed to exactly this key.
  MONTARO_TRY_VOID(server::put_device_key(client, server::DeviceId(*device_id), device_public));
  auto own_key = key_material::parse_public_key(device_public);
  if (!own_key) return base::fail(own_key.error().message());
  // The PC does for itself what e2e_allow_device does for another, under the same label, so later
  // key checks can open the copy without the recovery key being typed again.
  auto copy = key_material::seal_to_key(*own_key, user->bytes(), key_material::labels::user_key);
  if (!copy) return base::fail(copy.error().message());
  MONTARO_TRY_VOID(server::put_device_copy(client, server::DeviceId(*device_id), *copy));
  {
    // The lock is taken only now, after the last server call, so the database isn't held during
    // network waits.
    auto connection = call.state->lock_database();
    if (auto stored = core::store_key(*connection, "user", 0, 0, *user); !stored) {
      return base::fail(stored.error().message());
    }
  }
  // Set after the database write has succeeded: if storing fails, the command answers an error and
  // the running program stays locked too, rather than holding a key that is gone at the next
  // start.
  call.state->services().keys.set_user_key(*user);
  log_activity(services, *call.state, "security", "Unlocked this PC with the recovery key");
  call.state->services().key_wake.wake();
  return Done{};
}

}  // namespace

// The lambdas keep their own copy of services because they run long after this function has
// returned. Reading the status logs nothing, so that handler is registered without it.
void add_e2e_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("e2e_status", typed(e2e_status));
  dispatcher.add("e2e_allow_device", typed([services](Call& call, const DeviceArgs& args) {
                   return e2e_allow_device(call, *services, args);
                 }));
  dispatcher.add("e2e_deny_device", typed([services](Call& call, const DeviceArgs& args) {
                   return e2e_deny_device(call, *services, args);
                 }));
  dispatcher.add("e2e_allow_member", typed([services](Call& call, const AllowMemberArgs& args) {
                   return e2e_allow_member(call, *services, args);
                 }));
  dispatcher.add("e2e_unlock", typed([services](Call& call, const UnlockArgs& args) {
                   return e2e_unlock(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
