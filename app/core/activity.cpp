/*
 * Keeps the local activity log in one SQLite table. Writing goes through log_activity, which
 * inserts and trims under a single hold of the database lock, and announces the change only after
 * letting go of it. The remaining functions work on a connection the caller has already locked, so
 * they can be combined with other steps under the same lock. Lists are ordered by id rather than
 * by time, so a clock set back doesn't reorder them.
 */
#include "app/core/activity.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/try.hpp"

namespace montaro::core {

void log_activity(AppState& state, const std::string& kind, const std::string& text,
                  std::optional<std::int64_t> workspace, std::optional<std::string> project) {
  {
    // The inner block ends the lock before the event and the publish hook, since code reached from
    // those may need the database itself.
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

// Rows stored without a project are NULL there and never equal a place, so they stay.
base::Status delete_place_activity(Database& connection, std::int64_t workspace,
                                   const std::string& place) {
  return connection.db.run("DELETE FROM activity WHERE workspace_id = ?1 AND project = ?2",
                           workspace, place);
}

base::Status delete_workspace_activity(Database& connection, std::int64_t workspace) {
  return connection.db.run("DELETE FROM activity WHERE workspace_id = ?1", workspace);
}

base::Status move_place_activity(Database& connection, std::int64_t from, std::int64_t to,
                                 const std::string& place) {
  return connection.db.run(
      "UPDATE activity SET workspace_id = ?2 WHERE workspace_id = ?1 AND project = ?3", from, to,
      place);
}

base::Result<RefusalCounts> refusal_counts(Database& connection, const std::string& text,
                                           std::optional<std::int64_t> workspace,
                                           std::int64_t since) {
  // Each comparison yields 0 or 1, so the sum counts matches: three refusals, two of them alike,
  // give 3 and 2. IS lets a missing workspace match NULL, and COALESCE turns the NULL sum of an
  // empty window into 0.
  MONTARO_TRY(auto row,
              sqlite::query_row<RefusalCounts>(
                  connection.db,
                  "SELECT COUNT(*), COALESCE(SUM(text = ?1 AND workspace_id IS ?2), 0) FROM "
                  "activity WHERE kind = 'refused' AND at >= ?3",
                  text, workspace, since));
  if (!row) return base::fail("no count of refusals");
  return *row;
}

base::Result<std::vector<ActivityLine>> report_activity(Database& connection, std::int64_t limit) {
  // The first parameter is bound to NULL, so the condition holds for every row and only the limit
  // restricts the result.
  MONTARO_TRY(
      auto query,
      connection.db.prepare(
          "SELECT at, kind, text FROM activity WHERE ?1 IS NULL ORDER BY id DESC LIMIT ?2"));
  (void)query.bind_null(1);
  (void)query.bind(2, limit);
  return sqlite::read_rows<ActivityLine>(query);
}

base::Result<Activity> activity_from_row(const sqlite::Statement& row) {
  return sqlite::read_row<Activity>(row);
}

base::Result<std::vector<Activity>> recent_activity(Database& connection,
                                                    std::optional<std::int64_t> workspace,
                                                    std::int64_t limit) {
  // Without a workspace ?1 is NULL, which selects every row, with or without one.
  return sqlite::query_rows<Activity>(
      connection.db,
      workspace ? "SELECT at, kind, text, workspace_id, project FROM activity WHERE workspace_id = "
                  "?1 ORDER BY id DESC LIMIT ?2"
                : "SELECT at, kind, text, workspace_id, project FROM activity WHERE ?1 IS NULL "
                  "ORDER BY id DESC LIMIT ?2",
      workspace, limit);
}

}  // namespace montaro::core
