#pragma once
// The local activity log: one short kind word, one sentence, and the workspace and place an
// action concerns; the newest rows (ids within 1000 of the newest) are kept. Read newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/database.hpp"
#include "base/error.hpp"
#include "sqlite/row.hpp"

namespace montaro::core {

class AppState;

// One row of `activity`.
struct Activity {
  std::int64_t at = 0;  // unix seconds
  std::string kind;
  std::string text;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;  // none, "artifacts", "series:<id>" or a project id
  bool operator==(const Activity&) const = default;
};
constexpr auto sqlite_row(const Activity*) {
  return sqlite::row<Activity>(
      "Activity", sqlite::column("at", &Activity::at), sqlite::column("kind", &Activity::kind),
      sqlite::column("text", &Activity::text), sqlite::column("workspace_id", &Activity::workspace),
      sqlite::column("project", &Activity::project));
}

// Appends a row (addresses in the text hidden, at = now in unix seconds), trims the rows whose id
// lies 1000 or more below the newest, and emits "activity-changed" even when the write failed;
// then, for an entry with a workspace, asks the state's publish hook for a publishing run (it
// returns at once). Takes the database lock itself, so callers release theirs first; failures
// are dropped. Any thread may call it.
void log_activity(AppState& state, const std::string& kind, const std::string& text,
                  std::optional<std::int64_t> workspace, std::optional<std::string> project);
// The same, under its older name.
void append_activity(AppState& state, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project);

// The newest `limit` rows, of one workspace or (none) of all, newest first; the caller holds the
// database lock. The first failing step ends the read with its error.
base::Result<std::vector<Activity>> recent_activity(Database& connection,
                                                    std::optional<std::int64_t> workspace,
                                                    std::int64_t limit);
// Deleting an item drops the rows of its place; deleting a workspace, all of its rows. The caller
// holds the database lock.
base::Status delete_place_activity(Database& connection, std::int64_t workspace,
                                   const std::string& place);
base::Status delete_workspace_activity(Database& connection, std::int64_t workspace);
// A place moved to another workspace takes its rows along. The caller holds the database lock.
base::Status move_place_activity(Database& connection, std::int64_t from, std::int64_t to,
                                 const std::string& place);

// The refusals logged at or after `since`, and how many of them have this text and workspace.
struct RefusalCounts {
  std::int64_t in_window = 0;
  std::int64_t same = 0;
};
constexpr auto sqlite_row(const RefusalCounts*) {
  return sqlite::row<RefusalCounts>("RefusalCounts",
                                    sqlite::column("in_window", &RefusalCounts::in_window),
                                    sqlite::column("same", &RefusalCounts::same));
}
base::Result<RefusalCounts> refusal_counts(Database& connection, const std::string& text,
                                           std::optional<std::int64_t> workspace,
                                           std::int64_t since);

// What a support report lists of a row.
struct ActivityLine {
  std::int64_t at = 0;
  std::string kind;
  std::string text;
};
constexpr auto sqlite_row(const ActivityLine*) {
  return sqlite::row<ActivityLine>("ActivityLine", sqlite::column("at", &ActivityLine::at),
                                   sqlite::column("kind", &ActivityLine::kind),
                                   sqlite::column("text", &ActivityLine::text));
}
// The newest `limit` rows of every workspace, newest first.
base::Result<std::vector<ActivityLine>> report_activity(Database& connection, std::int64_t limit);
// A row selected as at, kind, text, workspace_id, project.
base::Result<Activity> activity_from_row(const sqlite::Statement& row);

}  // namespace montaro::core
