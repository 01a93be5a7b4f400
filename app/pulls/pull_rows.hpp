#pragma once
// The row operations on `pulls`, the table of downloads: the one place outside this folder's
// download steps that holds SQL for it; the row record every listing reads is declared in
// app/core/pulls.hpp. Beside them, the hash maps a download of a workspace's shared folder keeps.
// The caller holds the database lock around each call; nothing here locks, waits, logs or emits.
// Times written are unix seconds of the system clock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/pulls.hpp"
#include "app/shares/announcement.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"
#include "sqlite/row.hpp"

namespace montaro::pulls {

using core::pull_from_row;
using core::PullRow;
using core::query_pulls;

// The 200 newest downloads, newest first. A column of the wrong type fails the whole read.
base::Result<std::vector<PullRow>> recent_pulls(sqlite::Db& db);

// What a support report lists of a download.
struct PullReportRow {
  std::int64_t id = 0;
  std::string status;
  std::string label;  // empty when the row has none
  std::int64_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::string> detail;
  std::optional<std::string> route;
};
constexpr auto sqlite_row(const PullReportRow*) {
  return sqlite::row<PullReportRow>("PullReportRow", sqlite::column("id", &PullReportRow::id),
                                    sqlite::column("status", &PullReportRow::status),
                                    sqlite::column("label", &PullReportRow::label),
                                    sqlite::column("attempts", &PullReportRow::attempts),
                                    sqlite::column("error", &PullReportRow::error),
                                    sqlite::column("detail", &PullReportRow::detail),
                                    sqlite::column("route", &PullReportRow::route));
}
// The `limit` newest downloads, newest first.
base::Result<std::vector<PullReportRow>> report_pulls(sqlite::Db& db, std::int64_t limit);

// A download not finished yet, with what it chose: its `paths` list and `expected` map as stored.
struct UnfinishedPull {
  std::int64_t id = 0;
  std::optional<std::string> paths;
  std::optional<std::string> expected;
};
constexpr auto sqlite_row(const UnfinishedPull*) {
  return sqlite::row<UnfinishedPull>("UnfinishedPull", sqlite::column("id", &UnfinishedPull::id),
                                     sqlite::column("paths", &UnfinishedPull::paths),
                                     sqlite::column("expected", &UnfinishedPull::expected));
}
// The downloads running, queued or waiting.
base::Result<std::vector<UnfinishedPull>> unfinished_pulls(sqlite::Db& db);

// The route of the download that finished last with one; none when no download has.
base::Result<std::optional<std::string>> last_done_route(sqlite::Db& db);

// The folders downloads of the workspace's document went to, each once; a failed read ends the
// list where it failed.
std::vector<std::string> pull_dests(sqlite::Db& db, std::int64_t workspace,
                                    std::string_view doc_id);

// Downloads that were running, or were interrupted, when the program last stopped are queued
// again at once, stamped `now`.
base::Status requeue_interrupted_pulls(sqlite::Db& db, std::int64_t now);

// Forgets the download and returns its destination; none when no row had the id. A place that
// only this download had recorded, and that never got a file, goes with it.
base::Result<std::optional<std::string>> delete_pull(sqlite::Db& db, std::int64_t id);

// Relative path -> hash text, in ascending byte order of the path.
using HashMap = std::map<std::string, std::string>;

struct ExpectedMaps {
  HashMap blake3;
  HashMap sha256;  // only the entries whose catalog SHA-256 is not empty
};

// The catalog entries chosen (every one when `chosen` is absent, those whose path equals a
// chosen path otherwise), each path once (its first entry).
ExpectedMaps expected_maps(const std::vector<shares::CatalogItem>& catalog,
                           const std::optional<std::vector<std::string>>& chosen);

// Compact JSON: an array of the paths in their order; an object of the map in byte order.
std::string paths_json(const std::vector<std::string>& paths);
std::string hash_map_json(const HashMap& map);

// The chosen paths the catalog doesn't list (exact text), in the order chosen.
std::vector<std::string> missing_chosen_paths(const std::vector<std::string>& chosen,
                                              const std::set<std::string, std::less<>>& catalog);

// Where a download of a workspace's shared folder comes from, and what it expects.
struct PullSource {
  std::int64_t workspace = 0;
  std::string doc_id;
  HashMap expected;  // empty when NULL or unreadable
};
// None for no row and for a download by ticket alone.
base::Result<std::optional<PullSource>> pull_source(sqlite::Db& db, std::int64_t id);

struct PullLabel {
  std::string label;  // "a download" when the row has none
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};
constexpr auto sqlite_row(const PullLabel*) {
  return sqlite::row<PullLabel>("PullLabel", sqlite::column("label", &PullLabel::label),
                                sqlite::column("workspace_id", &PullLabel::workspace),
                                sqlite::column("project", &PullLabel::project));
}
// A missing row is an error.
base::Result<PullLabel> pull_label(sqlite::Db& db, std::int64_t id);

// None of the writers checks that the row exists. Only those that set the status touch
// `updated_at`.
base::Status set_pull_source(sqlite::Db& db, std::int64_t id, std::int64_t workspace,
                             std::string_view doc_id, const HashMap& expected,
                             const std::optional<std::string>& project,
                             const HashMap& expected_sha256);
// Each of these three stamps `updated_at` with the time on `clock`.
base::Status set_pull_waiting(sqlite::Db& db, std::int64_t id, std::int64_t next_try_at,
                              std::string_view error, const base::Clock& clock = base::system_clock());
// `status` is "failed" or "paused"; an absent error is stored as NULL.
base::Status set_pull_status(sqlite::Db& db, std::int64_t id, std::string_view status,
                             const std::optional<std::string>& error,
                             const base::Clock& clock = base::system_clock());
// Queued again at once, whatever its status; attempts, note and detail stay.
base::Status requeue_pull(sqlite::Db& db, std::int64_t id, const base::Clock& clock = base::system_clock());
base::Status set_pull_detail(sqlite::Db& db, std::int64_t id, std::string_view text);
base::Status set_pull_note(sqlite::Db& db, std::int64_t id, std::string_view text);

}  // namespace montaro::pulls
