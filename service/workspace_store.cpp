// Workspaces, their members and their invite codes.

#include "service/store.hpp"

namespace montaro::service {

namespace {

constexpr const char* k_workspace_columns =
    "SELECT w.id, w.name, m.role, o.email FROM workspaces w "
    "JOIN members m ON m.workspace_id = w.id JOIN users o ON o.id = w.creator_id ";

WorkspaceView read_workspace(const Statement& row) {
  return {WorkspaceId{row.int_at(0)}, row.text_at(1), row.text_at(2), row.text_at(3)};
}

std::optional<std::int64_t> optional_int_at(const Statement& row, int column) {
  if (!row.optional_text_at(column)) return std::nullopt;
  return row.int_at(column);
}

void bind_optional_int(Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind_null(index);
  }
}

}  // namespace

WorkspaceId Store::create_workspace(UserId creator, const std::string& name) {
  db_.prepare("INSERT INTO workspaces (name, creator_id) VALUES (?1, ?2)")
      .bind(1, name)
      .bind(2, creator.value)
      .run();
  WorkspaceId id{db_.last_insert_id()};
  db_.prepare("INSERT INTO members (workspace_id, user_id, role) VALUES (?1, ?2, 'owner')")
      .bind(1, id.value)
      .bind(2, creator.value)
      .run();
  return id;
}

std::vector<WorkspaceView> Store::workspaces(UserId user) {
  Statement rows =
      db_.prepare(std::string(k_workspace_columns) + "WHERE m.user_id = ?1 ORDER BY w.id");
  rows.bind(1, user.value);
  std::vector<WorkspaceView> out;
  while (rows.step()) out.push_back(read_workspace(rows));
  return out;
}

std::optional<WorkspaceView> Store::workspace(UserId user, WorkspaceId id) {
  Statement row =
      db_.prepare(std::string(k_workspace_columns) + "WHERE m.user_id = ?1 AND w.id = ?2");
  row.bind(1, user.value).bind(2, id.value);
  if (!row.step()) return std::nullopt;
  return read_workspace(row);
}

std::vector<MemberView> Store::members(WorkspaceId id) {
  Statement rows = db_.prepare(
      "SELECT m.user_id, m.role, m.role_id, w.creator_id = m.user_id FROM members m "
      "JOIN workspaces w ON w.id = m.workspace_id WHERE m.workspace_id = ?1 ORDER BY m.rowid");
  rows.bind(1, id.value);
  std::vector<MemberView> out;
  while (rows.step()) {
    out.push_back({user(UserId{rows.int_at(0)}), rows.text_at(1), optional_int_at(rows, 2),
                   rows.int_at(3) != 0});
  }
  return out;
}

void Store::add_member(WorkspaceId id, UserId member, const std::optional<std::int64_t>& role_id) {
  Statement insert = db_.prepare(
      "INSERT INTO members (workspace_id, user_id, role, role_id) VALUES (?1, ?2, 'editor', ?3) "
      "ON CONFLICT DO NOTHING");
  insert.bind(1, id.value).bind(2, member.value);
  bind_optional_int(insert, 3, role_id);
  insert.run();
}

void Store::add_invite(const std::string& code, WorkspaceId id,
                       const std::optional<std::int64_t>& role_id, std::int64_t expires_at) {
  Statement insert = db_.prepare(
      "INSERT INTO invites (code, workspace_id, role_id, expires_at) VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, code).bind(2, id.value);
  bind_optional_int(insert, 3, role_id);
  insert.bind(4, expires_at).run();
}

std::optional<Store::InviteRow> Store::invite(const std::string& code) {
  Statement row =
      db_.prepare("SELECT workspace_id, role_id, expires_at FROM invites WHERE code = ?1");
  row.bind(1, code);
  if (!row.step()) return std::nullopt;
  return InviteRow{WorkspaceId{row.int_at(0)}, optional_int_at(row, 1), row.int_at(2)};
}

}  // namespace montaro::service
