/*
 * Keeps the per-project records in the settings table and decides whether a newer version pack
 * exists. The functions taking a `Database` work on a connection the caller has locked; most of
 * those taking an `AppState` lock it themselves and build on the first group. Failures to list or
 * store are logged here and not passed on, except by the `Database` form of `write_local_state`,
 * which returns its status.
 */
#include "app/checkout/local_state.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "sqlite/db.hpp"

namespace montaro::checkout {
namespace {

void log_local_failure(std::string_view what, const base::Error& error) {
  base::log_warn("checkout", std::string(what) + ": " + error.full_text());
}

bool same_hash(std::string_view a, std::string_view b) {
  return base::same_ignoring_ascii_case(a, b);
}

}  // namespace

Local read_local_state(core::Database& db, std::int64_t workspace, std::string_view project) {
  // A failed read, a missing row and unreadable text all end as the default record, so callers
  // can't tell them apart.
  auto value = core::read_setting(db, local_state_key(workspace, project));
  if (!value || !*value) return Local{};
  return parse_local_state(**value).value_or(Local{});
}

base::Status write_local_state(core::Database& db, std::int64_t workspace, std::string_view project,
                               const Local& local) {
  return core::write_setting(db, local_state_key(workspace, project), write_local_text(local));
}

std::vector<LocalEntry> all_local_states(core::Database& db) {
  std::vector<LocalEntry> entries;
  auto rows = core::settings_with_prefix(db, k_local_prefix);
  if (!rows) {
    log_local_failure("listing library projects' records", rows.error());
    return entries;
  }
  for (auto& [key, value] : *rows) {
    auto parsed_key = parse_local_state_key(key);
    // One bad key or value costs only its own entry; the rest are still listed.
    if (!parsed_key) continue;
    auto local = parse_local_state(value);
    if (!local) continue;
    entries.push_back({parsed_key->first, std::move(parsed_key->second), std::move(*local)});
  }
  return entries;
}

Local read_local_state(core::AppState& state, std::int64_t workspace, std::string_view project) {
  const std::optional<std::string> value =
      core::get_setting(state, local_state_key(workspace, project));
  if (!value) return Local{};
  return parse_local_state(*value).value_or(Local{});
}

void write_local_state(core::AppState& state, std::int64_t workspace, std::string_view project,
                       const Local& local) {
  auto connection = state.lock_database();
  if (auto written = write_local_state(*connection, workspace, project, local); !written) {
    log_local_failure("storing a library project's record", written.error());
  }
}

// Works through the `Database` overloads, since the `AppState` form of `write_local_state` would
// lock the database again while it is held here.
Local update_local_state(core::AppState& state, std::int64_t workspace, std::string_view project,
                         const std::function<bool(Local&)>& change) {
  auto connection = state.lock_database();
  auto transaction =
      sqlite::Transaction::begin(connection->db, sqlite::Transaction::Lock::immediate);
  if (!transaction) {
    log_local_failure("changing a library project's record", transaction.error());
    return read_local_state(*connection, workspace, project);
  }
  Local local = read_local_state(*connection, workspace, project);
  const Local before = local;
  // `change` may have altered `local` before answering false, so the untouched copy is returned.
  if (!change(local)) return before;
  auto stored = [&]() -> base::Status {
    MONTARO_TRY_VOID(write_local_state(*connection, workspace, project, local));
    return transaction->commit();
  }();
  if (!stored) {
    log_local_failure("changing a library project's record", stored.error());
    // Nothing was committed, so the caller gets what the row still holds and not the change that
    // failed.
    return before;
  }
  return local;
}

std::vector<LocalEntry> all_local_states(core::AppState& state) {
  auto connection = state.lock_database();
  return all_local_states(*connection);
}

// With rows "drp" at 900, pack "cc" at 300 and pack "bb" at 200, and base "BB", the newest pack is
// index 1 and the base is index 2; 300 is later than 200, so the answer is 1. The "drp" row is
// passed over but still counts in the index.
std::optional<std::size_t> newer_folder_index(std::span<const VersionFacts> rows,
                                              const std::optional<std::string>& base) {
  auto first_pack = [&](auto&& also) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == "folder" && also(rows[i])) return i;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> newest = first_pack([](const VersionFacts&) { return true; });
  if (!newest) return std::nullopt;
  // A copy without a known base can't be compared, so the newest pack counts as newer.
  if (!base) return newest;
  if (same_hash(rows[*newest].sha256, *base)) return std::nullopt;
  const std::optional<std::size_t> from =
      first_pack([&](const VersionFacts& row) { return same_hash(row.sha256, *base); });
  if (!from) return std::nullopt;
  // Being listed first isn't enough: with equal times the pack isn't newer.
  if (rows[*newest].modified_ms > rows[*from].modified_ms) return newest;
  return std::nullopt;
}

}  // namespace montaro::checkout
