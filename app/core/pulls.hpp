#pragma once
// The rows of `pulls`, the table of downloads, as every listing reads them; the SQL that reads
// and writes the table is app/pulls/pull_rows.hpp's. The caller holds the database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"
#include "sqlite/db.hpp"
#include "sqlite/row.hpp"

namespace montaro::core {

struct PullRow {
  std::int64_t id = 0;
  std::string ticket;
  std::string dest;
  std::optional<std::vector<std::string>> paths;  // absent: every file (also when unreadable)
  std::string status;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> files;
  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> already_local;
  std::optional<std::int64_t> payload_bytes;
  std::optional<double> secs;
  std::optional<std::string> route;
  std::optional<bool> verified_ok;
  std::optional<std::string> error;
  std::int64_t attempts = 0;
  std::int64_t next_try_at = 0;
  std::optional<std::string> note;
  std::optional<std::string> label;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::string> doc_id;
};

// The page's form of a row: every field under its camelCase name, absent values as null.
constexpr auto json_record(const PullRow*) {
  return json::record<PullRow>(
      "PullRow", json::field("id", &PullRow::id), json::field("ticket", &PullRow::ticket),
      json::field("dest", &PullRow::dest), json::field("paths", &PullRow::paths),
      json::field("status", &PullRow::status), json::field("createdAt", &PullRow::created_at),
      json::field("updatedAt", &PullRow::updated_at), json::field("files", &PullRow::files),
      json::field("bytes", &PullRow::bytes), json::field("alreadyLocal", &PullRow::already_local),
      json::field("payloadBytes", &PullRow::payload_bytes), json::field("secs", &PullRow::secs),
      json::field("route", &PullRow::route), json::field("verifiedOk", &PullRow::verified_ok),
      json::field("error", &PullRow::error), json::field("attempts", &PullRow::attempts),
      json::field("nextTryAt", &PullRow::next_try_at), json::field("note", &PullRow::note),
      json::field("label", &PullRow::label), json::field("workspaceId", &PullRow::workspace_id),
      json::field("docId", &PullRow::doc_id));
}

// A stored `paths` that is not a JSON array of strings reads as every file.
std::optional<std::vector<std::string>> paths_from_column(std::optional<std::string> text);

// The table's columns, in `PullRow`'s order.
constexpr auto sqlite_row(const PullRow*) {
  return sqlite::row<PullRow>(
      "PullRow", sqlite::column("id", &PullRow::id), sqlite::column("ticket", &PullRow::ticket),
      sqlite::column("dest", &PullRow::dest),
      sqlite::column<std::optional<std::string>>("paths", &PullRow::paths, &paths_from_column),
      sqlite::column("status", &PullRow::status),
      sqlite::column("created_at", &PullRow::created_at),
      sqlite::column("updated_at", &PullRow::updated_at), sqlite::column("files", &PullRow::files),
      sqlite::column("bytes", &PullRow::bytes),
      sqlite::column("already_local", &PullRow::already_local),
      sqlite::column("payload_bytes", &PullRow::payload_bytes),
      sqlite::column("secs", &PullRow::secs), sqlite::column("route", &PullRow::route),
      sqlite::column("verified_ok", &PullRow::verified_ok),
      sqlite::column("error", &PullRow::error), sqlite::column("attempts", &PullRow::attempts),
      sqlite::column("next_try_at", &PullRow::next_try_at), sqlite::column("note", &PullRow::note),
      sqlite::column("label", &PullRow::label),
      sqlite::column("workspace_id", &PullRow::workspace_id),
      sqlite::column("doc_id", &PullRow::doc_id));
}

// The select list every listing of `pulls` reads.
inline const std::string& k_pull_columns = sqlite::select_list<PullRow>();

// One row of a statement whose select list is `k_pull_columns`, read by position. An unreadable
// `paths` reads as absent; a column of the wrong type is an error.
inline base::Result<PullRow> pull_from_row(const sqlite::Statement& row) {
  return sqlite::read_row<PullRow>(row);
}

// Every row of a prepared statement that selects `k_pull_columns`; the first row that fails ends
// the read with its error.
inline base::Result<std::vector<PullRow>> query_pulls(sqlite::Statement& statement) {
  return sqlite::read_rows<PullRow>(statement);
}
// The same for the SQL with the values bound to ?1, ?2, ... in order.
template <class... Values>
base::Result<std::vector<PullRow>> query_pulls(sqlite::Db& db, std::string_view sql,
                                               const Values&... values) {
  return sqlite::query_rows<PullRow>(db, sql, values...);
}

// A JSON array of strings; none when the text is not one.
std::optional<std::vector<std::string>> json_string_list(std::string_view text);

}  // namespace montaro::core
