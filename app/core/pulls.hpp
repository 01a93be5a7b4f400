#pragma once
// The rows of `pulls`, the table of downloads, as every listing reads them. The caller holds the
// database lock around each call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "sqlite/db.hpp"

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

// The select list every listing of `pulls` reads, in `PullRow`'s order.
inline constexpr std::string_view k_pull_columns =
    "id, ticket, dest, paths, status, created_at, updated_at, files, bytes, already_local, "
    "payload_bytes, secs, route, verified_ok, error, attempts, next_try_at, note, label, "
    "workspace_id, doc_id";

// The 200 newest downloads, newest first. A column of the wrong type fails the whole read.
base::Result<std::vector<PullRow>> recent_pulls(sqlite::Db& db);

// A JSON array of strings; none when the text is not one.
std::optional<std::vector<std::string>> json_string_list(std::string_view text);

}  // namespace montaro::core
