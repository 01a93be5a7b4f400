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

#include "app/checkout/local_record.hpp"
#include "app/core/database.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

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
