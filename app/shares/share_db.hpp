#pragma once
// The local rows of this PC's shares: `shares`, the file history in `file_versions`, and the
// temporary folder links of `links`. Every function takes the connection the caller holds
// locked; none opens a transaction, emits or logs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/places/folder_links.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "engine/blobs/snapshot.hpp"
#include "json/records.hpp"
#include "sqlite/db.hpp"

namespace montaro::shares {

// One more than the larger of the greatest share id and `last_share_id`, stored there before it
// is answered, so an id is never handed out twice.
base::Result<std::int64_t> next_share_id(sqlite::Db& db);

// One stored share as the share service puts it into the share table.
struct StoredShare {
  std::int64_t id = 0;
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};

// Every row of `shares`, by id.
base::Result<std::vector<StoredShare>> stored_shares(sqlite::Db& db);

// A new row with a fresh id, `account` the signed-in address (NULL when nobody is). A folder
// already shared with the same workspace and project fails with the constraint error. Made at
// the time on `clock`.
base::Result<std::int64_t> insert_share(sqlite::Db& db, std::string_view folder,
                                        std::optional<std::int64_t> workspace_id,
                                        std::optional<std::string_view> project,
                                        const base::Clock& clock = base::system_clock());

// The share row, then (only when that worked) its history rows.
base::Status delete_share_rows(sqlite::Db& db, std::int64_t share_id);

// False for a missing row, an unreadable value and any error.
bool share_is_auto(sqlite::Db& db, std::int64_t share_id);

// Whether the share has a row.
base::Result<bool> share_row_exists(sqlite::Db& db, std::int64_t share_id);
// The share's folder as stored; none for no row or a value that is not text.
base::Result<std::optional<std::string>> share_folder(sqlite::Db& db, std::int64_t share_id);

// None for no row, NULL or a text that is not a snapshot; only the statement's own failure is
// an error.
base::Result<std::optional<engine::blobs::Snapshot>> load_snapshot(sqlite::Db& db,
                                                                   std::int64_t share_id);
// Writes the stored form of the snapshot into the share's row (no row: nothing changes).
base::Status store_snapshot(sqlite::Db& db, std::int64_t share_id,
                            const engine::blobs::Snapshot& snapshot);

// The share now belongs to another workspace.
base::Status set_share_workspace(sqlite::Db& db, std::int64_t share_id, std::int64_t workspace);

// The shares made while signed in to the account, by id.
base::Result<std::vector<std::int64_t>> share_ids_of_account(sqlite::Db& db,
                                                             std::string_view account);

// The share's project: none for the workspace's asset library, "artifacts" or a project id.
base::Status set_share_project(sqlite::Db& db, std::int64_t share_id,
                               std::optional<std::string_view> project);

// Earlier folders of the share, oldest first; empty for no row, NULL or an unreadable list.
base::Result<std::vector<std::string>> share_former_paths(sqlite::Db& db, std::int64_t share_id);

// Gives the share its new folder and keeps the old one among its former paths, once, never the
// current one.
base::Status set_share_folder(sqlite::Db& db, std::int64_t share_id, std::string_view new_folder,
                              std::string_view old_folder);

// One version of a file of a share, as its history lists it.
struct FileVersionRow {
  std::string path;
  std::string blake3;
  std::int64_t size = 0;
  std::int64_t modified_ms = 0;
  std::int64_t first_seen = 0;  // unix seconds
  std::int64_t last_seen = 0;
  bool current = false;  // the share offers this version now
  bool operator==(const FileVersionRow&) const = default;
};

constexpr auto json_record(const FileVersionRow*) {
  return json::record<FileVersionRow>(
      "FileVersionRow", json::field("path", &FileVersionRow::path),
      json::field("blake3", &FileVersionRow::blake3), json::field("size", &FileVersionRow::size),
      json::field("modifiedMs", &FileVersionRow::modified_ms),
      json::field("firstSeen", &FileVersionRow::first_seen),
      json::field("lastSeen", &FileVersionRow::last_seen),
      json::field("current", &FileVersionRow::current));
}

// The rows of a history query selecting path, blake3, size, modified_ms, first_seen, last_seen
// in that order (`current` false), each read on its own: a row whose columns don't read as
// those types is an error in its place, and a failed step ends the list with its error.
std::vector<base::Result<FileVersionRow>> history_rows(sqlite::Statement& query);

// The table of folder links is the downloads' (app/places/folder_links.hpp).
using places::temporary_links;

}  // namespace montaro::shares
