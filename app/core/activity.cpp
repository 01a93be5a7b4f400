#include "app/core/activity.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::core {

void log_activity(AppState& state, const std::string& kind, const std::string& text,
                  std::optional<std::int64_t> workspace, std::optional<std::string> project) {
  {
    auto connection = state.lock_database();
    auto inserted = connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (?1, ?2, ?3, ?4, ?5)",
        base::unix_seconds(state.services().clock), kind, base::redact_addresses(text), workspace, project);
    // By id distance, not by count: rows deleted in between leave fewer than 1000.
    if (inserted) {
      (void)connection->db.exec(
          "DELETE FROM activity WHERE id <= (SELECT MAX(id) - 1000 FROM activity)");
    }
  }
  (void)state.events().emit("activity-changed", "null");
  if (!workspace) return;
  if (auto publish = state.services().publish_activity_hook.get()) (*publish)(*workspace);
}

void append_activity(AppState& state, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project) {
  log_activity(state, kind, text, workspace, std::move(project));
}

base::Status delete_place_activity(Database& connection, std::int64_t workspace,
                                   const std::string& place) {
  return connection.db.run("DELETE FROM activity WHERE workspace_id = ?1 AND project = ?2",
                           workspace, place);
}

base::Status delete_workspace_activity(Database& connection, std::int64_t workspace) {
  return connection.db.run("DELETE FROM activity WHERE workspace_id = ?1", workspace);
}

base::Result<Activity> activity_from_row(const sqlite::Statement& row) {
  Activity out;
  auto at = row.column_int(0);
  if (!at) return base::fail(std::move(at).error());
  auto kind = row.column_text(1);
  if (!kind) return base::fail(std::move(kind).error());
  auto text = row.column_text(2);
  if (!text) return base::fail(std::move(text).error());
  auto workspace = row.column_optional_int(3);
  if (!workspace) return base::fail(std::move(workspace).error());
  auto project = row.column_optional_text(4);
  if (!project) return base::fail(std::move(project).error());
  out.at = *at;
  out.kind = std::move(*kind);
  out.text = std::move(*text);
  out.workspace = *workspace;
  out.project = std::move(*project);
  return out;
}

base::Result<std::vector<Activity>> recent_activity(Database& connection,
                                                    std::optional<std::int64_t> workspace,
                                                    std::int64_t limit) {
  // Without a workspace ?1 is NULL, which selects every row, with or without one.
  auto query = connection.db.query(
      workspace ? "SELECT at, kind, text, workspace_id, project FROM activity WHERE workspace_id = "
                  "?1 ORDER BY id DESC LIMIT ?2"
                : "SELECT at, kind, text, workspace_id, project FROM activity WHERE ?1 IS NULL "
                  "ORDER BY id DESC LIMIT ?2",
      workspace, limit);
  if (!query) return base::fail(std::move(query).error());
  std::vector<Activity> rows;
  for (;;) {
    auto more = query->step();
    if (!more) return base::fail(std::move(more).error());
    if (!*more) break;
    auto row = activity_from_row(*query);
    if (!row) return base::fail(std::move(row).error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace montaro::core
