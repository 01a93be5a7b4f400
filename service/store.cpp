/*
 * Keeps accounts, e-mailed codes, rate-limit events, PCs and sessions in one SQLite database.
 * `open` brings the tables up to date before a `Store` exists, so the other methods can count on
 * the newest layout. Nothing here hashes or reads a clock: hashes and times come from the caller
 * and are stored or compared as given. Apart from the migration steps no method opens a
 * transaction, so statements that must take effect together have to be grouped by the caller.
 */
#include "service/store.hpp"

#include <array>

#include "service/crypto.hpp"

namespace montaro::service {

namespace {

// Numbered steps; a database at version n runs the steps after n. Never edit a step once shipped.
constexpr std::array k_migrations = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT,
  avatar TEXT,
  totp_secret TEXT,
  totp_pending TEXT,
  totp_last_step INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE backup_codes (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL
);
CREATE INDEX backup_codes_user ON backup_codes(user_id);
CREATE TABLE email_codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE tallies (
  kind INTEGER NOT NULL,
  email TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX tallies_email ON tallies(kind, email, at);
CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  endpoint_id TEXT NOT NULL
);
CREATE INDEX devices_user ON devices(user_id);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE workspaces (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  creator_id INTEGER NOT NULL REFERENCES users(id)
);
CREATE TABLE members (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  role_id INTEGER,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX members_user ON members(user_id);
CREATE TABLE invites (
  code TEXT PRIMARY KEY,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  role_id INTEGER,
  expires_at INTEGER NOT NULL
);
)sql",
    R"sql(
ALTER TABLE users ADD COLUMN picture TEXT;
ALTER TABLE users ADD COLUMN public_key TEXT;
ALTER TABLE users ADD COLUMN recovery TEXT;
ALTER TABLE devices ADD COLUMN public_key TEXT;
ALTER TABLE devices ADD COLUMN key_copy TEXT;
ALTER TABLE workspaces ADD COLUMN epoch INTEGER NOT NULL DEFAULT 0;
ALTER TABLE members ADD COLUMN join_proof TEXT;
ALTER TABLE members ADD COLUMN email_invite INTEGER NOT NULL DEFAULT 0;
ALTER TABLE members ADD COLUMN invite_proof TEXT;
ALTER TABLE invites ADD COLUMN scopes TEXT NOT NULL DEFAULT '[]';
CREATE TABLE ws_key_copies (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  epoch INTEGER NOT NULL,
  sealed TEXT NOT NULL,
  PRIMARY KEY (workspace_id, user_id, epoch)
);
CREATE TABLE email_invites (
  id TEXT PRIMARY KEY,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  scopes TEXT NOT NULL,
  role_id INTEGER,
  proof TEXT,
  expires_at INTEGER NOT NULL
);
CREATE INDEX email_invites_email ON email_invites(email);
CREATE TABLE ws_roles (
  id INTEGER PRIMARY KEY,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  perms INTEGER NOT NULL
);
CREATE TABLE grants (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  scope TEXT NOT NULL,
  PRIMARY KEY (workspace_id, user_id, scope)
);
CREATE TABLE scope_parents (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  scope TEXT NOT NULL,
  parent TEXT NOT NULL,
  PRIMARY KEY (workspace_id, scope)
);
CREATE TABLE overrides (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  scope TEXT NOT NULL,
  role_id INTEGER REFERENCES ws_roles(id) ON DELETE CASCADE,
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  allow INTEGER NOT NULL,
  deny INTEGER NOT NULL
);
CREATE INDEX overrides_workspace ON overrides(workspace_id, scope);
)sql",
    R"sql(
CREATE TABLE docs (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  body TEXT NOT NULL,
  scope TEXT,
  PRIMARY KEY (workspace_id, id)
);
CREATE TABLE user_docs (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, name)
);
)sql",
    // The highest version each document id was ever given, kept after a deletion (and after its
    // workspace's), so that a cached copy of a document can never match a later one.
    R"sql(
CREATE TABLE doc_versions (
  workspace_id INTEGER NOT NULL,
  id TEXT NOT NULL,
  last_version INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, id)
);
INSERT INTO doc_versions (workspace_id, id, last_version) SELECT workspace_id, id, version FROM docs;
)sql",
};

// Brings the database from its stored version to the newest one, a step at a time. SQLite keeps
// `user_version` in the file and starts it at 0, so a new database runs all five steps. One at
// version 3 runs the entries at index 3 and 4 and ends at 5; one already at 5 skips the loop.
void migrate(sqlite::Db& db) {
  const std::int64_t at = or_fault(db.query_int("PRAGMA user_version"));
  // A higher number means tables that this code has no steps for, so the file is refused before
  // anything in it is changed.
  if (at > static_cast<std::int64_t>(k_migrations.size())) {
    throw Fault("it was made by a newer service (version " + std::to_string(at) + ")");
  }
  for (auto i = static_cast<std::size_t>(at); i < k_migrations.size(); ++i) {
    // A step and its new version number are committed together. If the number could lag behind,
    // the next start would run the step again and fail on tables that already exist.
    auto tx = or_fault(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::immediate));
    or_fault(db.exec(k_migrations[i]));
    or_fault(db.exec("PRAGMA user_version = " + std::to_string(i + 1)));
    or_fault(tx.commit());
  }
}

// `read_user` reads these columns by position, so both must change together. The blank at the end
// separates the table name from the WHERE that callers append.
constexpr const char* k_user_columns =
    "SELECT id, email, name, avatar, totp_secret, totp_pending, totp_last_step FROM users ";

User read_user(const sqlite::Statement& row) {
  return User{UserId{or_fault(row.column_int(0))},
              or_fault(row.column_text(1)),
              or_fault(row.column_optional_text(2)),
              or_fault(row.column_optional_text(3)),
              or_fault(row.column_optional_text(4)),
              or_fault(row.column_optional_text(5)),
              or_fault(row.column_int(6))};
}

}  // namespace

base::Result<Store> Store::open(const std::filesystem::path& file) {
  // Foreign keys have to be on for the ON DELETE CASCADE rules in the tables to work.
  auto db = sqlite::Db::open(file, {.wal = true, .foreign_keys = true});
  if (!db) {
    return base::fail(std::move(db).error().context("can't open the database " + file.string()));
  }
  // The migration reports trouble by throwing; it is caught here so that callers of `open` deal
  // with a failed result only.
  try {
    migrate(*db);
  } catch (const Fault& fault) {
    return base::fail(
        base::Error("can't update the database " + file.string()).caused_by(fault.what()));
  }
  return Store(std::move(*db));
}

void Store::put_email_code(const std::string& email, const std::string& code_hash,
                           std::int64_t expires_at) {
  // The address is the primary key, so it has one code at most. Asking again overwrites both the
  // hash and the expiry, and from then on the earlier code no longer matches.
  or_fault(
      db_.run("INSERT INTO email_codes (email, code_hash, expires_at) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (email) DO UPDATE SET code_hash = ?2, expires_at = ?3",
              email, code_hash, expires_at));
}

// Returns the stored code even when its time is over; comparing `expires_at` with the current time
// is up to the caller. Nothing comes back when no code was requested or it has been deleted.
std::optional<EmailCode> Store::email_code(const std::string& email) {
  auto row =
      or_fault(db_.query("SELECT code_hash, expires_at FROM email_codes WHERE email = ?1", email));
  if (!or_fault(row.step())) return std::nullopt;
  return EmailCode{or_fault(row.column_text(0)), or_fault(row.column_int(1))};
}

void Store::delete_email_code(const std::string& email) {
  or_fault(db_.run("DELETE FROM email_codes WHERE email = ?1", email));
}

// Adds one row per event instead of raising a counter, so that events can drop out of the window
// one by one as they age.
void Store::tally(Tally what, const std::string& email, std::int64_t at) {
  or_fault(db_.run("INSERT INTO tallies (kind, email, at) VALUES (?1, ?2, ?3)",
                   static_cast<std::int64_t>(what), email, at));
}

// Counts the events later than `since`; one at exactly `since` is already out. With a window of
// 900 seconds, an event at 1000 counts until 1899 and is dropped at 1900. The dropped rows are
// deleted for good, so asking again with an earlier `since` does not bring them back: one kind of
// event needs one window length.
int Store::tally_since(Tally what, const std::string& email, std::int64_t since) {
  const auto kind = static_cast<std::int64_t>(what);
  // Old entries are of no further use; dropping them here keeps the table small.
  or_fault(db_.run("DELETE FROM tallies WHERE kind = ?1 AND email = ?2 AND at <= ?3", kind, email,
                   since));
  auto row = or_fault(
      db_.query("SELECT count(*) FROM tallies WHERE kind = ?1 AND email = ?2", kind, email));
  return or_fault(row.step()) ? static_cast<int>(or_fault(row.column_int(0))) : 0;
}

// Gives the time of the n-th newest event, with `n` starting at 1. For events at 0, 30, 60, 90 and
// 120, `n` = 1 gives 120 and `n` = 5 gives 0; `n` = 6 gives nothing. It applies no window of its
// own, so old rows count until `tally_since` has removed them.
std::optional<std::int64_t> Store::tally_time(Tally what, const std::string& email, int n) {
  auto row = or_fault(db_.query(
      "SELECT at FROM tallies WHERE kind = ?1 AND email = ?2 ORDER BY at DESC LIMIT 1 OFFSET ?3",
      static_cast<std::int64_t>(what), email, static_cast<std::int64_t>(n - 1)));
  if (!or_fault(row.step())) return std::nullopt;
  return or_fault(row.column_int(0));
}

void Store::clear_tally(Tally what, const std::string& email) {
  or_fault(db_.run("DELETE FROM tallies WHERE kind = ?1 AND email = ?2",
                   static_cast<std::int64_t>(what), email));
}

// The comparison is exact and case-sensitive, so the address must be passed in the same form in
// which it was stored.
std::optional<User> Store::user_by_email(const std::string& email) {
  auto row = or_fault(db_.query(std::string(k_user_columns) + "WHERE email = ?1", email));
  if (!or_fault(row.step())) return std::nullopt;
  return read_user(row);
}

User Store::user(UserId id) {
  auto row = or_fault(db_.query(std::string(k_user_columns) + "WHERE id = ?1", id.value));
  // Unlike the lookup by address, an unknown id is a fault and not an empty result: callers must
  // pass the id of an existing account.
  if (!or_fault(row.step())) throw Fault("no user " + std::to_string(id.value));
  return read_user(row);
}

User Store::create_user(const std::string& email) {
  or_fault(db_.run("INSERT INTO users (email) VALUES (?1)", email));
  // Reads the new row back so that the result carries the column defaults, such as -1 for
  // `totp_last_step`. An address that already has an account fails at the INSERT, since the column
  // is UNIQUE.
  return user(UserId{db_.last_insert_rowid()});
}

void Store::set_totp_pending(UserId id, const std::optional<std::string>& secret) {
  // Touches only the pending secret; one already in `totp_secret` stays in force until
  // `turn_totp_on` replaces it.
  or_fault(db_.run("UPDATE users SET totp_pending = ?2 WHERE id = ?1", id.value, secret));
}

void Store::turn_totp_on(UserId id, const std::string& secret, std::int64_t step,
                         const std::vector<std::string>& backup_hashes) {
  // The secret, the cleared pending one and the last step change in one statement, so no reader
  // sees the new secret beside the old step.
  or_fault(db_.run(
      "UPDATE users SET totp_secret = ?2, totp_pending = NULL, totp_last_step = ?3 WHERE id = ?1",
      id.value, secret, step));
  // The old set goes first, so backup codes from an earlier setup stop working. An empty list
  // leaves the account with none.
  or_fault(db_.run("DELETE FROM backup_codes WHERE user_id = ?1", id.value));
  for (const std::string& hash : backup_hashes) {
    or_fault(
        db_.run("INSERT INTO backup_codes (user_id, code_hash) VALUES (?1, ?2)", id.value, hash));
  }
}

void Store::set_totp_last_step(UserId id, std::int64_t step) {
  // Overwrites the number without comparing; a caller that wants it only to grow must check before
  // calling.
  or_fault(db_.run("UPDATE users SET totp_last_step = ?2 WHERE id = ?1", id.value, step));
}

// Spends a backup code: true means it existed and is now gone, so the same code fails the next
// time. The table has no id column, so the row is found again by SQLite's `rowid`.
bool Store::use_backup_code(UserId id, const std::string& code_hash) {
  auto rows =
      or_fault(db_.query("SELECT rowid, code_hash FROM backup_codes WHERE user_id = ?1", id.value));
  std::optional<std::int64_t> match;
  while (or_fault(rows.step())) {
    // Every stored code is compared, so the time taken says nothing about which one matched.
    if (constant_time_equal(or_fault(rows.column_text(1)), code_hash) && !match) {
      // Keeps the first match only. In the condition above, the comparison stands before `!match`,
      // so it still runs for the rows after a match; swapping the two would skip it.
      match = or_fault(rows.column_int(0));
    }
  }
  if (!match) return false;
  // Deletes by row and not by hash, so exactly one entry is used up even if two were equal. It
  // waits until the loop is done, so the table is not changed while it is being read.
  or_fault(db_.run("DELETE FROM backup_codes WHERE rowid = ?1", *match));
  return true;
}

std::int64_t Store::backup_codes_left(UserId id) {
  auto row = or_fault(db_.query("SELECT count(*) FROM backup_codes WHERE user_id = ?1", id.value));
  return or_fault(row.step()) ? or_fault(row.column_int(0)) : 0;
}

DeviceId Store::device_for_sign_in(UserId user, const std::string& name,
                                   const std::string& endpoint_id) {
  // An empty endpoint id cannot tell PCs apart, so it is never searched for and each such sign-in
  // gets a new row. Otherwise all of an account's PCs without one would share a single entry.
  if (!endpoint_id.empty()) {
    auto row =
        or_fault(db_.query("SELECT id FROM devices WHERE user_id = ?1 AND endpoint_id = ?2 LIMIT 1",
                           user.value, endpoint_id));
    if (or_fault(row.step())) {
      DeviceId id{or_fault(row.column_int(0))};
      // The PC may have been renamed since it last signed in, so the known row takes the new name
      // and keeps its id. Its old sessions are not ended here; that is what `end_device_sessions`
      // does.
      or_fault(db_.run("UPDATE devices SET name = ?2 WHERE id = ?1", id.value, name));
      return id;
    }
  }
  or_fault(db_.run("INSERT INTO devices (user_id, name, endpoint_id) VALUES (?1, ?2, ?3)",
                   user.value, name, endpoint_id));
  return DeviceId{db_.last_insert_rowid()};
}

std::vector<Device> Store::devices(UserId user) {
  // Sorting by id gives the list a fixed order, which clients and tests can rely on.
  auto rows = or_fault(db_.query(
      "SELECT id, name, endpoint_id FROM devices WHERE user_id = ?1 ORDER BY id", user.value));
  std::vector<Device> out;
  while (or_fault(rows.step())) {
    out.push_back({DeviceId{or_fault(rows.column_int(0))}, or_fault(rows.column_text(1)),
                   or_fault(rows.column_text(2))});
  }
  return out;
}

std::optional<UserId> Store::device_user(DeviceId device) {
  auto row = or_fault(db_.query("SELECT user_id FROM devices WHERE id = ?1", device.value));
  if (!or_fault(row.step())) return std::nullopt;
  return UserId{or_fault(row.column_int(0))};
}

// Both statements also match on the account, so another account's device id deletes nothing and
// returns false, just as an unknown id does.
bool Store::delete_device(UserId user, DeviceId device) {
  or_fault(db_.run("DELETE FROM sessions WHERE device_id = ?1 AND user_id = ?2", device.value,
                   user.value));
  or_fault(db_.run("DELETE FROM devices WHERE id = ?1 AND user_id = ?2", device.value, user.value));
  // `changes` speaks of the latest statement only, so the devices DELETE has to come last; after
  // the sessions one, a PC without a session would be reported as not found.
  return db_.changes() > 0;
}

void Store::end_device_sessions(DeviceId device) {
  // The device row stays, so the PC remains on the account and keeps its id for the next sign-in.
  or_fault(db_.run("DELETE FROM sessions WHERE device_id = ?1", device.value));
}

void Store::add_session(const std::string& token_hash, SessionOwner owner, std::int64_t now) {
  // Both ids must exist because of the foreign keys, and a token hash already in use is refused as
  // the primary key. Earlier sessions of the device are left alone.
  or_fault(db_.run(
      "INSERT INTO sessions (token_hash, user_id, device_id, created_at) VALUES (?1, ?2, ?3, ?4)",
      token_hash, owner.user.value, owner.device.value, now));
}

std::optional<SessionOwner> Store::session(const std::string& token_hash) {
  auto row = or_fault(
      db_.query("SELECT user_id, device_id FROM sessions WHERE token_hash = ?1", token_hash));
  // A token that was never given out, was logged out or belonged to a removed PC ends here alike:
  // there is no row, and the caller cannot tell which it was.
  if (!or_fault(row.step())) return std::nullopt;
  return SessionOwner{UserId{or_fault(row.column_int(0))}, DeviceId{or_fault(row.column_int(1))}};
}

void Store::delete_session(const std::string& token_hash) {
  // A hash without a session deletes nothing and is not an error. The device is not touched, so
  // logging out leaves the PC on the account.
  or_fault(db_.run("DELETE FROM sessions WHERE token_hash = ?1", token_hash));
}

}  // namespace montaro::service
