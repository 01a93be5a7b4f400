#pragma once
// The row operations on `pulls`, the table of downloads, beside the readers every listing shares
// (app/core/pulls.hpp), and the hash maps a download of a workspace's shared folder keeps. The
// caller holds the database lock around each call; nothing here locks, waits, logs or emits.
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

namespace montaro::pulls {

using core::pull_from_row;
using core::PullRow;
using core::query_pulls;
using core::recent_pulls;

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
