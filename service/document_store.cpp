// Workspace documents and per-user documents.

#include "service/store.hpp"

namespace montaro::service {

namespace {

constexpr const char* k_doc_columns =
    "SELECT id, device_id, version, updated_at, body, scope FROM docs ";

DocRow read_doc(const Statement& row) {
  return {row.text_at(0), DeviceId{row.int_at(1)}, row.int_at(2),
          row.int_at(3),  row.text_at(4),          row.optional_text_at(5)};
}

}  // namespace

std::vector<DocRow> Store::docs(WorkspaceId workspace) {
  Statement rows = db_.prepare(std::string(k_doc_columns) + "WHERE workspace_id = ?1 ORDER BY id");
  rows.bind(1, workspace.value);
  std::vector<DocRow> out;
  while (rows.step()) out.push_back(read_doc(rows));
  return out;
}

std::vector<DocRow> Store::doc_heads(WorkspaceId workspace, const std::string& id_prefix) {
  // substr rather than LIKE, so that no character of the prefix is a pattern.
  Statement rows = db_.prepare(
      "SELECT id, device_id, version, updated_at, scope FROM docs WHERE workspace_id = ?1 "
      "AND substr(id, 1, length(?2)) = ?2 ORDER BY id");
  rows.bind(1, workspace.value).bind(2, id_prefix);
  std::vector<DocRow> out;
  while (rows.step()) {
    out.push_back({rows.text_at(0),
                   DeviceId{rows.int_at(1)},
                   rows.int_at(2),
                   rows.int_at(3),
                   {},
                   rows.optional_text_at(4)});
  }
  return out;
}

std::optional<DocRow> Store::doc(WorkspaceId workspace, const std::string& id) {
  Statement row = db_.prepare(std::string(k_doc_columns) + "WHERE workspace_id = ?1 AND id = ?2");
  row.bind(1, workspace.value).bind(2, id);
  if (!row.step()) return std::nullopt;
  return read_doc(row);
}

DocRow Store::put_doc(WorkspaceId workspace, const std::string& id, DeviceId writer,
                      std::int64_t now, const std::string& body,
                      const std::optional<std::string>& scope) {
  db_.prepare(
         "INSERT INTO docs (workspace_id, id, device_id, version, updated_at, body, scope) "
         "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6) ON CONFLICT (workspace_id, id) DO UPDATE SET "
         "device_id = ?3, version = version + 1, updated_at = ?4, body = ?5, scope = ?6")
      .bind(1, workspace.value)
      .bind(2, id)
      .bind(3, writer.value)
      .bind(4, now)
      .bind(5, body)
      .bind_optional(6, scope)
      .run();
  return *doc(workspace, id);
}

bool Store::delete_doc(WorkspaceId workspace, const std::string& id) {
  Statement found = db_.prepare("SELECT 1 FROM docs WHERE workspace_id = ?1 AND id = ?2");
  found.bind(1, workspace.value).bind(2, id);
  if (!found.step()) return false;
  db_.prepare("DELETE FROM docs WHERE workspace_id = ?1 AND id = ?2")
      .bind(1, workspace.value)
      .bind(2, id)
      .run();
  return true;
}

std::optional<UserDocRow> Store::user_doc(UserId user, const std::string& name) {
  Statement row = db_.prepare(
      "SELECT name, body, device_id, updated_at FROM user_docs WHERE user_id = ?1 AND name = ?2");
  row.bind(1, user.value).bind(2, name);
  if (!row.step()) return std::nullopt;
  return UserDocRow{row.text_at(0), row.text_at(1), DeviceId{row.int_at(2)}, row.int_at(3)};
}

UserDocRow Store::put_user_doc(UserId user, const std::string& name, DeviceId writer,
                               std::int64_t now, const std::string& body) {
  db_.prepare(
         "INSERT INTO user_docs (user_id, name, body, device_id, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (user_id, name) DO UPDATE SET "
         "body = ?3, device_id = ?4, updated_at = ?5")
      .bind(1, user.value)
      .bind(2, name)
      .bind(3, body)
      .bind(4, writer.value)
      .bind(5, now)
      .run();
  return *user_doc(user, name);
}

}  // namespace montaro::service
