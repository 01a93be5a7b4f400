// Workspace documents and per-user documents.

#include "service/store.hpp"

namespace montaro::service {

namespace {

// Callers append their WHERE clause directly, hence the space at the end. read_doc takes these
// columns by position, so the two must change together.
constexpr const char* k_doc_columns =
    "SELECT id, device_id, version, updated_at, body, scope FROM docs ";

DocRow read_doc(const sqlite::Statement& row) {
  return {or_fault(row.column_text(0)), DeviceId{or_fault(row.column_int(1))},
          or_fault(row.column_int(2)),  or_fault(row.column_int(3)),
          or_fault(row.column_text(4)), or_fault(row.column_optional_text(5))};
}

}  // namespace

std::vector<DocRow> Store::docs(WorkspaceId workspace) {
  auto rows = or_fault(db_.query(std::string(k_doc_columns) + "WHERE workspace_id = ?1 ORDER BY id",
                                 workspace.value));
  std::vector<DocRow> out;
  while (or_fault(rows.step())) out.push_back(read_doc(rows));
  return out;
}

// Leaves each body empty, so a long list stays cheap to read. An empty prefix matches every
// document of the workspace.
std::vector<DocRow> Store::doc_heads(WorkspaceId workspace, const std::string& id_prefix) {
  // substr rather than LIKE, so that no character of the prefix is a pattern.
  auto rows = or_fault(db_.query(
      "SELECT id, device_id, version, updated_at, scope FROM docs WHERE workspace_id = ?1 "
      "AND substr(id, 1, length(?2)) = ?2 ORDER BY id",
      workspace.value, id_prefix));
  std::vector<DocRow> out;
  while (or_fault(rows.step())) {
    // Built by hand because read_doc expects the body at column 4, which is the scope here.
    out.push_back({or_fault(rows.column_text(0)),
                   DeviceId{or_fault(rows.column_int(1))},
                   or_fault(rows.column_int(2)),
                   or_fault(rows.column_int(3)),
                   {},
                   or_fault(rows.column_optional_text(4))});
  }
  return out;
}

std::optional<DocRow> Store::doc(WorkspaceId workspace, const std::string& id) {
  auto row = or_fault(db_.query(std::string(k_doc_columns) + "WHERE workspace_id = ?1 AND id = ?2",
                                workspace.value, id));
  if (!or_fault(row.step())) return std::nullopt;
  return read_doc(row);
}

// Versions come from doc_versions, which delete_doc leaves alone, so a document written again
// after a delete continues its count. Two writes give 1 and 2; after a delete the next gives
// max(2, 0) + 1 = 3. If the stored row is at 7 and the counter at 3, the next is 8. The steps
// belong together and rely on the transaction the request runs in.
DocRow Store::put_doc(WorkspaceId workspace, const std::string& id, DeviceId writer,
                      std::int64_t now, const std::string& body,
                      const std::optional<std::string>& scope) {
  // Above the stored document's own version too, should a row have come in by another way.
  or_fault(db_.run(
      "INSERT INTO doc_versions (workspace_id, id, last_version) VALUES (?1, ?2, "
      "coalesce((SELECT version FROM docs WHERE workspace_id = ?1 AND id = ?2), 0) + 1) "
      "ON CONFLICT (workspace_id, id) DO UPDATE SET last_version = max(last_version, "
      "coalesce((SELECT version FROM docs WHERE workspace_id = ?1 AND id = ?2), 0)) + 1",
      workspace.value, id));
  // The number is worked out inside the SQL, so it has to be read back before the document row can
  // carry it.
  auto last = or_fault(
      db_.query("SELECT last_version FROM doc_versions WHERE workspace_id = ?1 AND id = ?2",
                workspace.value, id));
  if (!or_fault(last.step())) throw Fault("no version kept for " + id);
  const std::int64_t version = or_fault(last.column_int(0));
  // The parameters are numbered, so the version can be bound last as ?7 though it stands fourth in
  // the column list. An update replaces the writer and the scope along with the body: a write
  // without a scope does not keep the earlier one, and the lock rules go by the latest writer.
  or_fault(
      db_.run("INSERT INTO docs (workspace_id, id, device_id, version, updated_at, body, scope) "
              "VALUES (?1, ?2, ?3, ?7, ?4, ?5, ?6) ON CONFLICT (workspace_id, id) DO UPDATE SET "
              "device_id = ?3, version = ?7, updated_at = ?4, body = ?5, scope = ?6",
              workspace.value, id, writer.value, now, body, scope, version));
  // Dereferenced without a test because the statement above has just stored this row.
  return *doc(workspace, id);
}

// Looks first so that the caller can tell a missing document, answered with 404, from a deleted
// one. The row in doc_versions stays, as put_doc counts on from it.
bool Store::delete_doc(WorkspaceId workspace, const std::string& id) {
  auto found = or_fault(
      db_.query("SELECT 1 FROM docs WHERE workspace_id = ?1 AND id = ?2", workspace.value, id));
  if (!or_fault(found.step())) return false;
  or_fault(db_.run("DELETE FROM docs WHERE workspace_id = ?1 AND id = ?2", workspace.value, id));
  return true;
}

// None when the user has saved nothing under the name. The body is column 1 here, unlike in the
// workspace documents' queries.
std::optional<UserDocRow> Store::user_doc(UserId user, const std::string& name) {
  auto row = or_fault(db_.query(
      "SELECT name, body, device_id, updated_at FROM user_docs WHERE user_id = ?1 AND name = ?2",
      user.value, name));
  if (!or_fault(row.step())) return std::nullopt;
  return UserDocRow{or_fault(row.column_text(0)), or_fault(row.column_text(1)),
                    DeviceId{or_fault(row.column_int(2))}, or_fault(row.column_int(3))};
}

// One row per user and name: a later write replaces the body, writer and time, whichever of the
// user's PCs sends it. No version is kept, so the last write wins.
UserDocRow Store::put_user_doc(UserId user, const std::string& name, DeviceId writer,
                               std::int64_t now, const std::string& body) {
  or_fault(
      db_.run("INSERT INTO user_docs (user_id, name, body, device_id, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (user_id, name) DO UPDATE SET "
              "body = ?3, device_id = ?4, updated_at = ?5",
              user.value, name, body, writer.value, now));
  return *user_doc(user, name);
}

}  // namespace montaro::service
