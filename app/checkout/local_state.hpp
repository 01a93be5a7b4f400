#pragma once
// This PC's own state of each library project: one `Local` record per workspace project, kept as
// compact JSON in the settings row "rlib:<workspace>:<project>". It never leaves this PC.
//
// Every writer that changes some fields goes through `update_local_state`: the read, the change
// and the write are one transaction under the database lock, so two writers changing different
// fields never lose each other's change. The database lock is held only inside these calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/database.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

inline constexpr std::string_view k_local_prefix = "rlib:";

struct Local {
  std::string ws_name;              // the workspace's name when last written
  std::string name;                 // the project's display name when last written
  std::optional<std::string> base;  // SHA-256 of the pack the copy was built from
  std::string db_sha;               // SHA-256 of Project.db as this PC last put it in place
  bool checked_out = false;
  bool seen_open = false;
  bool adopt = false;
  std::optional<std::string> error;  // the last automatic check-in's or adoption's failure
  // Set only when another project's library folder already had this project's name: the number
  // its folder carries, "Name (2)" (library_folders.hpp). Absent is the plain name, and absent
  // it is not written, so such records read the same in builds that don't know the key.
  std::optional<std::uint64_t> folder_number;
  bool operator==(const Local&) const = default;
};
constexpr auto json_record(const Local*) {
  return json::record<Local>(
             "Local", json::field("wsName", &Local::ws_name), json::field("name", &Local::name),
             json::field("base", &Local::base), json::field("dbSha", &Local::db_sha),
             json::field("checkedOut", &Local::checked_out),
             json::field("seenOpen", &Local::seen_open), json::field("adopt", &Local::adopt),
             json::field("error", &Local::error),
             json::field("folderNumber", &Local::folder_number).defaulted().skip_if_none())
      .unique_keys();
}

struct LocalEntry {
  std::int64_t workspace = 0;
  std::string project;
  Local local;
};

// "rlib:" + the workspace in decimal + ":" + the project.
std::string local_state_key(std::int64_t workspace, std::string_view project);
// The workspace and project of such a key; none for a key that doesn't have that form.
std::optional<std::pair<std::int64_t, std::string>> parse_local_state_key(std::string_view key);

// The record as stored; none for a value that isn't one (a listing skips it).
std::optional<Local> parse_local_state(std::string_view text);
// Compact, keys in their order, "base" and "error" written as null when absent.
std::string write_local_text(const Local& local);

// The record, or the default one when there is no row or it doesn't read. Never fails.
Local read_local_state(core::AppState& state, std::int64_t workspace, std::string_view project);
// Stores the whole record; a database error is dropped (logged).
void write_local_state(core::AppState& state, std::int64_t workspace, std::string_view project,
                       const Local& local);
// Reads the record, lets `change` alter it and stores it, in one transaction under the database
// lock, which `change` must not take again. `change` answers false to store nothing. Answers the
// record as stored (or as read, when nothing was stored or storing failed, which is logged).
Local update_local_state(core::AppState& state, std::int64_t workspace, std::string_view project,
                         const std::function<bool(Local&)>& change);
// Every readable record, in the order the database gives them. Never fails.
std::vector<LocalEntry> all_local_states(core::AppState& state);

// The same over a connection the caller has locked, for a batch in one transaction.
Local read_local_state(core::Database& db, std::int64_t workspace, std::string_view project);
base::Status write_local_state(core::Database& db, std::int64_t workspace, std::string_view project,
                               const Local& local);
std::vector<LocalEntry> all_local_states(core::Database& db);

// What the newer-version test reads of a version row.
struct VersionFacts {
  std::string_view kind;  // "folder" for a version pack, "drp" for a project file
  std::string_view sha256;
  std::int64_t modified_ms = 0;
};

// The index of the newest version pack when it is newer than the pack `base` names; none when
// there is no pack, the copy is built from the newest, or the base pack isn't listed. Rows come
// newest first; hashes compare without ASCII case.
std::optional<std::size_t> newer_folder_index(std::span<const VersionFacts> rows,
                                              const std::optional<std::string>& base);

// The same over any row type with `kind`, `sha256` and `modified_ms`: a pointer into `rows`.
template <class Row>
const Row* newer_folder_version(const std::vector<Row>& rows,
                                const std::optional<std::string>& base) {
  std::vector<VersionFacts> facts;
  facts.reserve(rows.size());
  for (const Row& row : rows) facts.push_back({row.kind, row.sha256, row.modified_ms});
  const std::optional<std::size_t> at = newer_folder_index(facts, base);
  return at ? &rows[*at] : nullptr;
}

}  // namespace montaro::checkout
