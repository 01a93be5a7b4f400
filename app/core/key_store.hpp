#pragma once
// The keys this PC holds: this PC's device secret, the account's user secret and each workspace's
// keys by epoch, in memory (the application's `KeyCache`) and in `e2e_keys`, where a secret is
// only ever written protected. Beside them the per-workspace tables of trusted member keys, issued
// invite secrets and who received which epoch's key.
//
// A `connection` argument is the application's one connection, taken by the caller under the
// database lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/database.hpp"
#include "app/key_material/key_cache.hpp"
#include "app/key_material/secret.hpp"
#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::server {
struct WsKeys;
}

namespace montaro::core {

using server::UserId;
using server::WorkspaceId;

// --- with the database -----------------------------------------------------------------------

// This PC's device secret, made and stored once, held in the state's cache; takes the database
// lock itself, so the caller must not hold it.
base::Result<key_material::Secret> device_secret(core::AppState& state);

// Writes (or replaces) one row of `e2e_keys` with the secret protected. Leaves memory alone.
base::Status store_key(core::Database& connection, std::string_view kind, std::int64_t id,
                       std::int64_t epoch, const key_material::Secret& secret);

// The clear secret of one row of `e2e_keys`; none when there is no such row or it doesn't read as
// a 32-byte key.
base::Result<std::optional<key_material::Secret>> read_key(core::Database& connection,
                                                           std::string_view kind, std::int64_t id,
                                                           std::int64_t epoch);

// Opens the copies of `reply.mine` sealed to the user secret that this PC lacks, records the
// workspace's current epoch (never lower than the highest held) and, given a connection, stores
// every key held for the workspace. Copies that don't open are left out silently.
void import_ws_keys(key_material::KeyCache& cache, core::Database* connection,
                    WorkspaceId workspace, const server::WsKeys& reply);

// Whether `e2e_keys` has a row of the user key, or the database's error.
base::Result<bool> has_user_key_row(core::Database& connection);

// Everything but the device secret: keys, trust, invites, recipients, the "e2e_clean_" marks,
// the recovery keys and `user_id`, in the database and in `cache`. The first database error stops
// it and is returned.
base::Status forget_all_keys(key_material::KeyCache& cache, core::Database& connection);
// The same in the database only, for a caller that updates memory once its transaction committed.
base::Status forget_all_key_rows(core::Database& connection);
// One workspace back to before its first import; errors are ignored.
void forget_ws_keys(key_material::KeyCache& cache, core::Database& connection,
                    WorkspaceId workspace);

struct TrustEntry {
  std::optional<std::string> public_key;
  bool gone = false;
  std::optional<std::string> invite;
};

// The member's key replaces the stored one (also by none), the member is no longer gone, and the
// stored invite stays unless a new one is given. Errors are ignored.
void trust_member_key(core::Database& connection, WorkspaceId workspace, UserId user,
                      const std::optional<std::string>& public_key,
                      const std::optional<std::string>& invite);
// The member left the workspace: its trusted key stays, marked gone. Errors are ignored.
void mark_trust_gone(core::Database& connection, WorkspaceId workspace, UserId user);
// Unreadable rows are skipped; a failed statement gives the empty result.
std::map<UserId, TrustEntry> ws_trust(core::Database& connection, WorkspaceId workspace);

// An invite secret this PC issued, opened; `row` names it for deletion.
struct InviteSecret {
  std::int64_t row = 0;
  std::string secret;
};
// The workspace's invite secrets in row order. Those past their expiry (unix seconds, before
// `now`) are deleted and left out; rows that can't be opened are left out and kept.
std::vector<InviteSecret> ws_invite_secrets(core::Database& connection, WorkspaceId workspace,
                                            std::int64_t now);
// Stores the secret protected, unless the workspace holds it already.
base::Status add_invite_secret(core::Database& connection, WorkspaceId workspace,
                               std::string_view secret, std::int64_t expires_at);
// Errors are ignored: the secret then stays usable.
void delete_invite_secret(core::Database& connection, std::int64_t row);
std::set<UserId> ws_recipients(core::Database& connection, WorkspaceId workspace,
                               std::int64_t epoch);
void add_ws_recipient(core::Database& connection, WorkspaceId workspace, std::int64_t epoch,
                      UserId user);

// One row of `e2e_keys` as stored: `secret` is the protected form (or a 32-byte clear key).
struct KeyRow {
  std::string kind;
  std::int64_t id = 0;
  std::int64_t epoch = 0;
  base::Bytes secret;
};

// Every row of `e2e_keys`, or the error of the first row that can't be read.
base::Result<std::vector<KeyRow>> e2e_key_rows(core::Database& connection);
// Replaces the whole of `cache` by the rows' keys; rows that yield no 32-byte key or have an
// unknown kind are skipped. Current epochs start unknown. Without a protector only clear rows load.
void load_key_store(key_material::KeyCache& cache, const core::SecretProtector* protector,
                    std::span<const KeyRow> rows);

}  // namespace montaro::core
