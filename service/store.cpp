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
};

void migrate(Db& db) {
  Statement version = db.prepare("PRAGMA user_version");
  std::int64_t at = version.step() ? version.int_at(0) : 0;
  if (at > static_cast<std::int64_t>(k_migrations.size())) {
    throw Fault("it was made by a newer service (version " + std::to_string(at) + ")");
  }
  for (auto i = static_cast<std::size_t>(at); i < k_migrations.size(); ++i) {
    Transaction tx(db);
    db.exec(k_migrations[i]);
    db.exec(("PRAGMA user_version = " + std::to_string(i + 1)).c_str());
    tx.commit();
  }
}

constexpr const char* k_user_columns =
    "SELECT id, email, name, avatar, totp_secret, totp_pending, totp_last_step FROM users ";

User read_user(const Statement& row) {
  return User{UserId{row.int_at(0)},
              row.text_at(1),
              row.optional_text_at(2),
              row.optional_text_at(3),
              row.optional_text_at(4),
              row.optional_text_at(5),
              row.int_at(6)};
}

}  // namespace

base::Result<Store> Store::open(const std::filesystem::path& file) {
  auto db = Db::open(file);
  if (!db) return base::fail(std::move(db).error());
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
  db_.prepare(
         "INSERT INTO email_codes (email, code_hash, expires_at) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (email) DO UPDATE SET code_hash = ?2, expires_at = ?3")
      .bind(1, email)
      .bind(2, code_hash)
      .bind(3, expires_at)
      .run();
}

std::optional<EmailCode> Store::email_code(const std::string& email) {
  Statement row = db_.prepare("SELECT code_hash, expires_at FROM email_codes WHERE email = ?1");
  row.bind(1, email);
  if (!row.step()) return std::nullopt;
  return EmailCode{row.text_at(0), row.int_at(1)};
}

void Store::delete_email_code(const std::string& email) {
  db_.prepare("DELETE FROM email_codes WHERE email = ?1").bind(1, email).run();
}

void Store::tally(Tally what, const std::string& email, std::int64_t at) {
  db_.prepare("INSERT INTO tallies (kind, email, at) VALUES (?1, ?2, ?3)")
      .bind(1, static_cast<std::int64_t>(what))
      .bind(2, email)
      .bind(3, at)
      .run();
}

int Store::tally_since(Tally what, const std::string& email, std::int64_t since) {
  // Old entries are of no further use; dropping them here keeps the table small.
  db_.prepare("DELETE FROM tallies WHERE kind = ?1 AND email = ?2 AND at <= ?3")
      .bind(1, static_cast<std::int64_t>(what))
      .bind(2, email)
      .bind(3, since)
      .run();
  Statement row = db_.prepare("SELECT count(*) FROM tallies WHERE kind = ?1 AND email = ?2");
  row.bind(1, static_cast<std::int64_t>(what)).bind(2, email);
  return row.step() ? static_cast<int>(row.int_at(0)) : 0;
}

void Store::clear_tally(Tally what, const std::string& email) {
  db_.prepare("DELETE FROM tallies WHERE kind = ?1 AND email = ?2")
      .bind(1, static_cast<std::int64_t>(what))
      .bind(2, email)
      .run();
}

std::optional<User> Store::user_by_email(const std::string& email) {
  Statement row = db_.prepare(std::string(k_user_columns) + "WHERE email = ?1");
  row.bind(1, email);
  if (!row.step()) return std::nullopt;
  return read_user(row);
}

User Store::user(UserId id) {
  Statement row = db_.prepare(std::string(k_user_columns) + "WHERE id = ?1");
  row.bind(1, id.value);
  if (!row.step()) throw Fault("no user " + std::to_string(id.value));
  return read_user(row);
}

User Store::create_user(const std::string& email) {
  db_.prepare("INSERT INTO users (email) VALUES (?1)").bind(1, email).run();
  return user(UserId{db_.last_insert_id()});
}

void Store::set_totp_pending(UserId id, const std::optional<std::string>& secret) {
  db_.prepare("UPDATE users SET totp_pending = ?2 WHERE id = ?1")
      .bind(1, id.value)
      .bind_optional(2, secret)
      .run();
}

void Store::turn_totp_on(UserId id, const std::string& secret, std::int64_t step,
                         const std::vector<std::string>& backup_hashes) {
  db_.prepare(
         "UPDATE users SET totp_secret = ?2, totp_pending = NULL, totp_last_step = ?3 "
         "WHERE id = ?1")
      .bind(1, id.value)
      .bind(2, secret)
      .bind(3, step)
      .run();
  db_.prepare("DELETE FROM backup_codes WHERE user_id = ?1").bind(1, id.value).run();
  for (const std::string& hash : backup_hashes) {
    db_.prepare("INSERT INTO backup_codes (user_id, code_hash) VALUES (?1, ?2)")
        .bind(1, id.value)
        .bind(2, hash)
        .run();
  }
}

void Store::set_totp_last_step(UserId id, std::int64_t step) {
  db_.prepare("UPDATE users SET totp_last_step = ?2 WHERE id = ?1")
      .bind(1, id.value)
      .bind(2, step)
      .run();
}

bool Store::use_backup_code(UserId id, const std::string& code_hash) {
  Statement rows = db_.prepare("SELECT rowid, code_hash FROM backup_codes WHERE user_id = ?1");
  rows.bind(1, id.value);
  std::optional<std::int64_t> match;
  while (rows.step()) {
    // Every stored code is compared, so the time taken says nothing about which one matched.
    if (constant_time_equal(rows.text_at(1), code_hash) && !match) match = rows.int_at(0);
  }
  if (!match) return false;
  db_.prepare("DELETE FROM backup_codes WHERE rowid = ?1").bind(1, *match).run();
  return true;
}

std::int64_t Store::backup_codes_left(UserId id) {
  Statement row = db_.prepare("SELECT count(*) FROM backup_codes WHERE user_id = ?1");
  row.bind(1, id.value);
  return row.step() ? row.int_at(0) : 0;
}

DeviceId Store::device_for_sign_in(UserId user, const std::string& name,
                                   const std::string& endpoint_id) {
  if (!endpoint_id.empty()) {
    Statement row =
        db_.prepare("SELECT id FROM devices WHERE user_id = ?1 AND endpoint_id = ?2 LIMIT 1");
    row.bind(1, user.value).bind(2, endpoint_id);
    if (row.step()) {
      DeviceId id{row.int_at(0)};
      db_.prepare("UPDATE devices SET name = ?2 WHERE id = ?1")
          .bind(1, id.value)
          .bind(2, name)
          .run();
      return id;
    }
  }
  db_.prepare("INSERT INTO devices (user_id, name, endpoint_id) VALUES (?1, ?2, ?3)")
      .bind(1, user.value)
      .bind(2, name)
      .bind(3, endpoint_id)
      .run();
  return DeviceId{db_.last_insert_id()};
}

std::vector<Device> Store::devices(UserId user) {
  Statement rows =
      db_.prepare("SELECT id, name, endpoint_id FROM devices WHERE user_id = ?1 ORDER BY id");
  rows.bind(1, user.value);
  std::vector<Device> out;
  while (rows.step()) out.push_back({DeviceId{rows.int_at(0)}, rows.text_at(1), rows.text_at(2)});
  return out;
}

bool Store::delete_device(UserId user, DeviceId device) {
  db_.prepare("DELETE FROM sessions WHERE device_id = ?1 AND user_id = ?2")
      .bind(1, device.value)
      .bind(2, user.value)
      .run();
  db_.prepare("DELETE FROM devices WHERE id = ?1 AND user_id = ?2")
      .bind(1, device.value)
      .bind(2, user.value)
      .run();
  return db_.changes() > 0;
}

void Store::end_device_sessions(DeviceId device) {
  db_.prepare("DELETE FROM sessions WHERE device_id = ?1").bind(1, device.value).run();
}

void Store::add_session(const std::string& token_hash, SessionOwner owner, std::int64_t now) {
  db_.prepare(
         "INSERT INTO sessions (token_hash, user_id, device_id, created_at) VALUES (?1, ?2, ?3, "
         "?4)")
      .bind(1, token_hash)
      .bind(2, owner.user.value)
      .bind(3, owner.device.value)
      .bind(4, now)
      .run();
}

std::optional<SessionOwner> Store::session(const std::string& token_hash) {
  Statement row = db_.prepare("SELECT user_id, device_id FROM sessions WHERE token_hash = ?1");
  row.bind(1, token_hash);
  if (!row.step()) return std::nullopt;
  return SessionOwner{UserId{row.int_at(0)}, DeviceId{row.int_at(1)}};
}

void Store::delete_session(const std::string& token_hash) {
  db_.prepare("DELETE FROM sessions WHERE token_hash = ?1").bind(1, token_hash).run();
}

}  // namespace montaro::service
