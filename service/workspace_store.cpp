// Workspaces, their members and their invite codes.

#include "service/store.hpp"

namespace montaro::service {

namespace {

// Keeps workspaces, members and invites in SQLite. Both workspace lookups build on this SELECT,
// whose join with members means a workspace is visible only through a user's own membership, and
// the role read is that user's. Callers must add a WHERE on m.user_id, or a workspace comes back
// once per member. Column order here has to match read_workspace.
constexpr const char* k_workspace_columns =
    "SELECT w.id, w.name, m.role, o.email FROM workspaces w "
    "JOIN members m ON m.workspace_id = w.id JOIN users o ON o.id = w.creator_id ";

// Reads by position: 0 id, 1 name, 2 the member's role, 3 the creator's email. The statement must
// already stand on a row.
WorkspaceView read_workspace(const sqlite::Statement& row) {
  return {WorkspaceId{or_fault(row.column_int(0))}, or_fault(row.column_text(1)),
          or_fault(row.column_text(2)), or_fault(row.column_text(3))};
}

}  // namespace

WorkspaceId Store::create_workspace(UserId creator, const std::string& name) {
  or_fault(
      db_.run("INSERT INTO workspaces (name, creator_id) VALUES (?1, ?2)", name, creator.value));
  // Read before the next insert, which would replace the last rowid with that of the member row.
  WorkspaceId id{db_.last_insert_rowid()};
  or_fault(db_.run("INSERT INTO members (workspace_id, user_id, role) VALUES (?1, ?2, 'owner')",
                   id.value, creator.value));
  return id;
}

std::vector<WorkspaceView> Store::workspaces(UserId user) {
  auto rows = or_fault(db_.query(
      std::string(k_workspace_columns) + "WHERE m.user_id = ?1 ORDER BY w.id", user.value));
  std::vector<WorkspaceView> out;
  while (or_fault(rows.step())) out.push_back(read_workspace(rows));
  return out;
}

std::optional<WorkspaceView> Store::workspace(UserId user, WorkspaceId id) {
  auto row =
      or_fault(db_.query(std::string(k_workspace_columns) + "WHERE m.user_id = ?1 AND w.id = ?2",
                         user.value, id.value));
  // No row means either that the workspace does not exist or that the user is not in it; callers
  // cannot tell which.
  if (!or_fault(row.step())) return std::nullopt;
  return read_workspace(row);
}

// Rows come in rowid order, which puts the creator, inserted along with the workspace, ahead of
// those who join later. The fourth column is an SQL comparison yielding 1 or 0, hence the test
// against 0.
std::vector<MemberView> Store::members(WorkspaceId id) {
  auto rows = or_fault(db_.query(
      "SELECT m.user_id, m.role, m.role_id, w.creator_id = m.user_id FROM members m "
      "JOIN workspaces w ON w.id = m.workspace_id WHERE m.workspace_id = ?1 ORDER BY m.rowid",
      id.value));
  std::vector<MemberView> out;
  while (or_fault(rows.step())) {
    out.push_back({user(UserId{or_fault(rows.column_int(0))}), or_fault(rows.column_text(1)),
                   or_fault(rows.column_optional_int(2)), or_fault(rows.column_int(3)) != 0});
  }
  return out;
}

// A row that conflicts is left untouched, so joining again neither fails nor replaces the role and
// role_id already held.
void Store::add_member(WorkspaceId id, UserId member, const std::optional<std::int64_t>& role_id) {
  or_fault(db_.run(
      "INSERT INTO members (workspace_id, user_id, role, role_id) VALUES (?1, ?2, 'editor', ?3) "
      "ON CONFLICT DO NOTHING",
      id.value, member.value, role_id));
}

void Store::add_invite(const std::string& code, WorkspaceId id,
                       const std::optional<std::int64_t>& role_id, std::int64_t expires_at) {
  or_fault(db_.run(
      "INSERT INTO invites (code, workspace_id, role_id, expires_at) VALUES (?1, ?2, ?3, ?4)", code,
      id.value, role_id, expires_at));
}

// The time is not checked here: an expired code still returns its row, and the caller has to
// compare expires_at.
std::optional<Store::InviteRow> Store::invite(const std::string& code) {
  auto row = or_fault(
      db_.query("SELECT workspace_id, role_id, expires_at FROM invites WHERE code = ?1", code));
  if (!or_fault(row.step())) return std::nullopt;
  return InviteRow{WorkspaceId{or_fault(row.column_int(0))}, or_fault(row.column_optional_int(1)),
                   or_fault(row.column_int(2))};
}

}  // namespace montaro::service
