/*
 * Keeps encryption keys in step between the SQLite table `e2e_keys` and the in-memory `KeyCache`,
 * and maintains the trust, invite and recipient rows beside them. At load, the rows read by
 * e2e_key_rows go through load_key_store into the cache; later, import_ws_keys adds workspace keys
 * to the cache first and then to the table. The database lock is taken before the cache lock, and
 * the cache lock isn't held across database work. Functions returning a Result or Status pass
 * errors on, while those returning nothing or a plain container swallow them.
 */
#include "app/core/key_store.hpp"

#include <sodium.h>

#include <array>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/server/records.hpp"
#include "base/try.hpp"

namespace montaro::core {
namespace {

// The setting that marks a workspace's plain documents as sealed since.
std::string clean_setting(WorkspaceId workspace) {
  // Workspace 8 gives "e2e_clean_8". forget_all_key_rows deletes these settings by the pattern
  // "e2e_clean_%", so a new prefix has to be changed there too.
  return "e2e_clean_" + std::to_string(workspace.value);
}

// Prepares, binds every value in order and runs a statement that returns no rows.
template <class... Values>
base::Status run(core::Database& connection, std::string_view sql, const Values&... values) {
  MONTARO_TRY(auto statement, connection.db.prepare(sql));
  // The fold below runs from left to right, so the first value goes to ?1, the second to ?2 and so
  // on. After a failed bind the rest are skipped and the statement isn't run. Without values the
  // fold expands to nothing, which would leave both variables unused.
  [[maybe_unused]] int index = 0;
  [[maybe_unused]] base::Status bound;
  (
      [&] {
        ++index;
        if (bound) bound = statement.bind(index, values);
      }(),
      ...);
  if (!bound) return bound;
  return statement.run();
}

base::Result<base::Bytes> protect(core::Database& connection, const key_material::Secret& secret) {
  // Without a protector the secret is refused rather than written in clear: store_key then fails,
  // while import_ws_keys merely skips the row.
  if (!connection.secrets) return base::fail("secret values can't be protected here");
  return core::protect_secret(*connection.secrets, secret.bytes());
}

}  // namespace

base::Result<key_material::Secret> device_secret(core::AppState& state) {
  key_material::KeyCache& cache = state.services().keys;
  // `held` is a copy and the cache lock ends with this initialiser, so the usual call gets by
  // without the database lock.
  if (auto held = cache.lock()->device_key) return *held;
  // The database lock serialises creations: whoever takes it second finds the first one's secret.
  auto connection = state.lock_database();
  if (auto held = cache.lock()->device_key) return *held;
  // Only the cache was asked, not the table, so load_key_store has to run before the first call:
  // otherwise a new secret would replace the stored device row through store_key's upsert.
  const key_material::Secret secret = key_material::Secret::random();
  // Stored before it is cached: if the write fails, no secret is handed out that would be gone
  // after a restart.
  MONTARO_TRY_VOID(store_key(*connection, "device", 0, 0, secret));
  cache.lock()->device_key = secret;
  return secret;
}

base::Status store_key(core::Database& connection, std::string_view kind, std::int64_t id,
                       std::int64_t epoch, const key_material::Secret& secret) {
  MONTARO_TRY(auto protected_secret, protect(connection, secret));
  MONTARO_TRY(auto statement,
              connection.db.prepare(
                  "INSERT INTO e2e_keys (kind, id, epoch, secret) VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT(kind, id, epoch) DO UPDATE SET secret = excluded.secret"));
  if (auto ok = statement.bind(1, kind); !ok) return ok;
  if (auto ok = statement.bind(2, id); !ok) return ok;
  if (auto ok = statement.bind(3, epoch); !ok) return ok;
  if (auto ok = statement.bind_blob(4, protected_secret); !ok) return ok;
  return statement.run();
}

void import_ws_keys(key_material::KeyCache& cache, core::Database* connection, WorkspaceId workspace,
                    const server::WsKeys& reply) {
  // Copied out so that the cache isn't locked while the sealed copies are opened.
  const std::optional<key_material::Secret> user = cache.lock()->user_key;
  std::map<std::int64_t, key_material::Secret> opened;
  // Without a user secret nothing can be opened, but the epoch is still recorded further down.
  if (user) {
    for (const auto& [epoch, sealed] : reply.mine) {
      // The first copy of an epoch that opens wins. One that fails leaves no entry in `opened`, so
      // a later copy of the same epoch in this reply still gets its turn.
      if (opened.contains(epoch) || cache.ws_key(workspace, epoch)) continue;
      // The label is made from the workspace and the epoch, so a copy sealed for another workspace
      // doesn't open here even with the right user secret.
      auto data = open_sealed_key(*user, sealed, key_material::labels::workspace_key_label(workspace, epoch));
      if (!data) continue;
      // A copy can open and still hold no key, for example when its content is 31 bytes long; it
      // is left out too.
      if (auto key = key_material::Secret::from(data->bytes())) opened.emplace(epoch, *key);
    }
  }

  std::vector<std::pair<std::int64_t, key_material::Secret>> held;
  {
    auto fields = cache.lock();
    auto& keys = fields->ws_keys[workspace];
    // A concurrent import may have added the same epoch meanwhile: the key already held stays.
    for (const auto& [epoch, key] : opened) keys.emplace(epoch, key);
    // The map is ordered by epoch, so its last entry is the highest. With keys 4 and 5 held and a
    // reply naming 3, the current epoch becomes 5.
    const std::int64_t highest = keys.empty() ? 0 : keys.rbegin()->first;
    // An entry is written even for epoch 0 without keys: sealing tells a workspace known to have
    // no key from one that was not imported yet.
    fields->current_epochs[workspace] = std::max(reply.epoch, highest);
    // Takes the keys held before as well as the new ones, so a key whose earlier write failed, or
    // that came in without a connection, is stored by the next import that has one.
    if (connection) held.assign(keys.begin(), keys.end());
    if (keys.empty()) fields->ws_keys.erase(workspace);  // `keys` dangles from here on
  }
  if (!connection) return;
  for (const auto& [epoch, key] : held) {
    auto protected_key = protect(*connection, key);
    if (!protected_key) continue;
    // An existing row stays byte for byte as it was. A failure costs only this one key's row,
    // since the key is already in memory and the loop goes on.
    auto statement = connection->db.prepare(
        "INSERT OR IGNORE INTO e2e_keys (kind, id, epoch, secret) VALUES ('ws', ?1, ?2, ?3)");
    if (!statement) continue;
    if (!statement->bind(1, workspace.value) || !statement->bind(2, epoch) ||
        !statement->bind_blob(3, *protected_key)) {
      continue;
    }
    (void)statement->run();
  }
}

base::Result<std::optional<key_material::Secret>> read_key(core::Database& connection, std::string_view kind,
                                             std::int64_t id, std::int64_t epoch) {
  MONTARO_TRY(auto statement,
              connection.db.prepare(
                  "SELECT secret FROM e2e_keys WHERE kind = ?1 AND id = ?2 AND epoch = ?3"));
  MONTARO_TRY_VOID(statement.bind(1, kind));
  MONTARO_TRY_VOID(statement.bind(2, id));
  MONTARO_TRY_VOID(statement.bind(3, epoch));
  MONTARO_TRY(auto row, statement.step());
  // A missing row or an unusable secret gives none, while a failing statement gives an error, so a
  // caller can tell "no key" from "couldn't look".
  if (!row) return std::optional<key_material::Secret>();
  MONTARO_TRY(auto stored, statement.column_blob(0));
  // Length alone decides: exactly 32 bytes are taken as a clear key, and anything else has to go
  // through the protector. This relies on a protected form having another length.
  if (stored.size() == key_material::Secret::size) return key_material::Secret::from(stored);
  if (!connection.secrets) return std::optional<key_material::Secret>();
  auto clear = core::read_stored_key(*connection.secrets, stored);
  if (!clear) return std::optional<key_material::Secret>();
  std::optional<key_material::Secret> key = key_material::Secret::from(*clear);
  // Wipes the temporary plain copy once the key is made from it. Unlike a plain memset, the
  // compiler can't drop this call as a dead write.
  sodium_memzero(clear->data(), clear->size());
  return key;
}

base::Status forget_all_keys(key_material::KeyCache& cache, core::Database& connection) {
  // Rows go first: if a delete fails, the cache stays as it was and the caller gets the error.
  if (auto done = forget_all_key_rows(connection); !done) return done;
  cache.clear();
  return {};
}

base::Result<bool> has_user_key_row(core::Database& connection) {
  MONTARO_TRY(auto query,
              connection.db.prepare("SELECT 1 FROM e2e_keys WHERE kind = 'user' LIMIT 1"));
  // step() tells whether there is a row, which is the answer itself; the secret isn't read, so a
  // damaged one counts as well.
  return query.step();
}

void mark_trust_gone(core::Database& connection, WorkspaceId workspace, UserId user) {
  // An update and no upsert: a member without a trust row doesn't get one by leaving.
  auto statement =
      connection.db.prepare("UPDATE e2e_trust SET gone = 1 WHERE ws = ?1 AND user_id = ?2");
  if (statement && statement->bind(1, workspace.value) && statement->bind(2, user.value)) {
    (void)statement->run();
  }
}

base::Status forget_all_key_rows(core::Database& connection) {
  static constexpr std::array<std::string_view, 4> statements = {
      "DELETE FROM e2e_keys WHERE kind != 'device'",
      "DELETE FROM e2e_trust",
      "DELETE FROM e2e_invites",
      "DELETE FROM e2e_recipients",
  };
  // No transaction is opened here. After a failure the earlier deletes stand unless the caller
  // wraps the call in one and rolls it back.
  for (std::string_view sql : statements) {
    if (auto done = run(connection, sql); !done) return done;
  }
  if (auto done = core::delete_settings_like(connection, "e2e_clean_%"); !done) return done;
  for (std::string_view key : {"e2e_recovery", "e2e_recovery_next", "user_id"}) {
    if (auto done = core::delete_setting(connection, key); !done) return done;
  }
  return {};
}

// Each step is tried whatever became of the one before, and the cache is cleared in any case. A
// key row whose delete failed would come back with the next load_key_store.
void forget_ws_keys(key_material::KeyCache& cache, core::Database& connection, WorkspaceId workspace) {
  (void)run(connection, "DELETE FROM e2e_keys WHERE kind = 'ws' AND id = ?1", workspace.value);
  (void)run(connection, "DELETE FROM e2e_trust WHERE ws = ?1", workspace.value);
  (void)run(connection, "DELETE FROM e2e_invites WHERE ws = ?1", workspace.value);
  (void)run(connection, "DELETE FROM e2e_recipients WHERE ws = ?1", workspace.value);
  (void)core::delete_setting(connection, clean_setting(workspace));
  cache.forget_ws(workspace);
}

// COALESCE takes the new invite unless it is null: with "code:1" stored and none given, "code:1"
// stays. The key has no such fallback, so a null key overwrites the stored one.
void trust_member_key(core::Database& connection, WorkspaceId workspace, UserId user,
                      const std::optional<std::string>& public_key,
                      const std::optional<std::string>& invite) {
  (void)run(connection,
            "INSERT INTO e2e_trust (ws, user_id, public_key, gone, invite) VALUES (?1, ?2, ?3, 0, "
            "?4)\n         ON CONFLICT(ws, user_id) DO UPDATE SET public_key = "
            "excluded.public_key, gone = 0, invite = COALESCE(excluded.invite, invite)",
            workspace.value, user.value, public_key, invite);
}

std::map<UserId, TrustEntry> ws_trust(core::Database& connection, WorkspaceId workspace) {
  std::map<UserId, TrustEntry> trust;
  auto statement = connection.db.prepare(
      "SELECT user_id, public_key, gone, invite FROM e2e_trust WHERE ws = ?1");
  if (!statement || !statement->bind(1, workspace.value)) return {};
  while (true) {
    auto row = statement->step();
    // A failure midway drops what was read so far, so a partial map isn't mistaken for the whole.
    if (!row) return {};
    if (!*row) break;
    auto user = statement->column_int(0);
    auto public_key = statement->column_optional_text(1);
    auto gone = statement->column_int(2);
    auto invite = statement->column_optional_text(3);
    // This skips rows whose columns failed to read. A null key or invite is no failure: it is read
    // as an empty optional and kept in the entry.
    if (!user || !public_key || !gone || !invite) continue;
    trust[UserId(*user)] = TrustEntry{*public_key, *gone != 0, *invite};
  }
  return trust;
}

std::vector<InviteSecret> ws_invite_secrets(core::Database& connection, WorkspaceId workspace,
                                            std::int64_t now) {
  (void)run(connection, "DELETE FROM e2e_invites WHERE ws = ?1 AND expires_at < ?2",
            workspace.value, now);
  std::vector<InviteSecret> secrets;
  // The query repeats the expiry test, so an expired secret is left out even if the delete above
  // failed. A secret whose expiry equals `now` still counts.
  auto statement = connection.db.prepare(
      "SELECT rowid, secret FROM e2e_invites WHERE ws = ?1 AND expires_at >= ?2 ORDER BY rowid");
  if (!statement || !statement->bind(1, workspace.value) || !statement->bind(2, now)) return {};
  while (true) {
    auto row = statement->step();
    if (!row) return {};
    if (!*row) break;
    auto id = statement->column_int(0);
    auto stored = statement->column_text(1);
    if (!id || !stored) continue;
    if (auto secret = core::unprotect_text(connection, *stored)) {
      secrets.push_back(InviteSecret{*id, std::move(*secret)});
    }
  }
  return secrets;
}

base::Status add_invite_secret(core::Database& connection, WorkspaceId workspace,
                               std::string_view secret, std::int64_t expires_at) {
  // Each protected form is different, so the table's key can't see a repeat.
  for (const InviteSecret& held : ws_invite_secrets(connection, workspace, INT64_MIN)) {
    // Listed with the lowest possible time nothing counts as expired, so no row is deleted and
    // expired secrets are compared too. A repeat keeps the first expiry: added with 100 and again
    // with 500, the secret still runs out after 100.
    if (held.secret == secret) return {};
  }
  MONTARO_TRY(auto stored, core::protect_text(connection, secret));
  return run(connection,
             "INSERT OR IGNORE INTO e2e_invites (ws, secret, expires_at) VALUES (?1, ?2, ?3)",
             workspace.value, stored, expires_at);
}

void delete_invite_secret(core::Database& connection, std::int64_t row) {
  (void)run(connection, "DELETE FROM e2e_invites WHERE rowid = ?1", row);
}

std::set<UserId> ws_recipients(core::Database& connection, WorkspaceId workspace,
                               std::int64_t epoch) {
  std::set<UserId> users;
  auto statement =
      connection.db.prepare("SELECT user_id FROM e2e_recipients WHERE ws = ?1 AND epoch = ?2");
  if (!statement || !statement->bind(1, workspace.value) || !statement->bind(2, epoch)) return {};
  while (true) {
    auto row = statement->step();
    if (!row) return {};
    if (!*row) break;
    if (auto user = statement->column_int(0)) users.insert(UserId(*user));
  }
  return users;
}

void add_ws_recipient(core::Database& connection, WorkspaceId workspace, std::int64_t epoch,
                      UserId user) {
  (void)run(connection,
            "INSERT OR IGNORE INTO e2e_recipients (ws, epoch, user_id) VALUES (?1, ?2, ?3)",
            workspace.value, epoch, user.value);
}

base::Result<std::vector<KeyRow>> e2e_key_rows(core::Database& connection) {
  MONTARO_TRY(auto statement,
              connection.db.prepare("SELECT kind, id, epoch, secret FROM e2e_keys"));
  std::vector<KeyRow> rows;
  while (true) {
    MONTARO_TRY(auto more, statement.step());
    if (!more) break;
    // One unreadable column fails the whole read, unlike in ws_trust, so missing keys can't pass
    // for a complete list.
    MONTARO_TRY(auto kind, statement.column_text(0));
    MONTARO_TRY(auto id, statement.column_int(1));
    MONTARO_TRY(auto epoch, statement.column_int(2));
    MONTARO_TRY(auto secret, statement.column_blob(3));
    rows.push_back(KeyRow{std::move(kind), id, epoch, std::move(secret)});
  }
  return rows;
}

void load_key_store(key_material::KeyCache& cache, const core::SecretProtector* protector,
                    std::span<const KeyRow> rows) {
  // Filled on the side and swapped in at the end, so other threads don't meet a half-loaded cache.
  key_material::KeyCacheFields loaded;
  for (const KeyRow& row : rows) {
    std::optional<key_material::Secret> key;
    if (row.secret.size() == key_material::Secret::size) {
      key = key_material::Secret::from(row.secret);  // written before protection existed
    } else if (protector) {
      if (auto clear = core::read_stored_key(*protector, row.secret)) {
        key = key_material::Secret::from(*clear);
        sodium_memzero(clear->data(), clear->size());
      }
    }
    if (!key) continue;
    // Device and user rows are matched by kind alone; with several of one kind, the last row read
    // wins.
    if (row.kind == "device") {
      loaded.device_key = *key;
    } else if (row.kind == "user") {
      loaded.user_key = *key;
    } else if (row.kind == "ws") {
      loaded.ws_keys[WorkspaceId(row.id)].insert_or_assign(row.epoch, *key);
    }
  }
  cache.replace(std::move(loaded));
}

}  // namespace montaro::core
