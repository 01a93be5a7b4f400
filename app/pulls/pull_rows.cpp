#include "app/pulls/pull_rows.hpp"

#include <algorithm>

#include "app/json/records.hpp"
#include "app/json/writer.hpp"
#include "base/clock.hpp"

namespace montaro::pulls {

ExpectedMaps expected_maps(const std::vector<shares::CatalogItem>& catalog,
                           const std::optional<std::vector<std::string>>& chosen) {
  std::set<std::string, std::less<>> picked;
  if (chosen) picked.insert(chosen->begin(), chosen->end());
  ExpectedMaps maps;
  for (const auto& item : catalog) {
    if (chosen && !picked.contains(item.path)) continue;
    // The first entry of a path decides both maps, so they never disagree.
    if (!maps.blake3.emplace(item.path, item.blake3).second) continue;
    if (!item.sha256.empty()) maps.sha256.emplace(item.path, item.sha256);
  }
  return maps;
}

std::string paths_json(const std::vector<std::string>& paths) { return json::to_json(paths); }

std::string hash_map_json(const HashMap& map) { return json::to_json(map); }

std::vector<std::string> missing_chosen_paths(const std::vector<std::string>& chosen,
                                              const std::set<std::string, std::less<>>& catalog) {
  std::vector<std::string> missing;
  for (const auto& path : chosen) {
    if (!catalog.contains(path)) missing.push_back(path);
  }
  return missing;
}

base::Result<std::optional<PullSource>> pull_source(sqlite::Db& db, std::int64_t id) {
  auto query = db.query("SELECT workspace_id, doc_id, expected FROM pulls WHERE id = ?1", id);
  if (!query) return base::fail(std::move(query).error());
  auto row = query->step();
  if (!row) return base::fail(std::move(row).error());
  if (!*row) return std::optional<PullSource>();
  auto workspace = query->column_optional_int(0);
  if (!workspace) return base::fail(std::move(workspace).error());
  auto doc_id = query->column_optional_text(1);
  if (!doc_id) return base::fail(std::move(doc_id).error());
  auto expected = query->column_optional_text(2);
  if (!expected) return base::fail(std::move(expected).error());
  if (!*workspace || !*doc_id) return std::optional<PullSource>();
  PullSource source{**workspace, std::move(**doc_id), {}};
  if (*expected) {
    if (auto map = json::read_text<HashMap>(**expected)) source.expected = std::move(*map);
  }
  return std::optional<PullSource>(std::move(source));
}

base::Result<PullLabel> pull_label(sqlite::Db& db, std::int64_t id) {
  auto query = db.query(
      "SELECT COALESCE(label, 'a download'), workspace_id, project FROM pulls WHERE id = ?1", id);
  if (!query) return base::fail(std::move(query).error());
  auto row = query->step();
  if (!row) return base::fail(std::move(row).error());
  if (!*row) return base::fail("no download with id " + std::to_string(id));
  auto label = query->column_text(0);
  if (!label) return base::fail(std::move(label).error());
  auto workspace = query->column_optional_int(1);
  if (!workspace) return base::fail(std::move(workspace).error());
  auto project = query->column_optional_text(2);
  if (!project) return base::fail(std::move(project).error());
  return PullLabel{std::move(*label), *workspace, std::move(*project)};
}

base::Status set_pull_source(sqlite::Db& db, std::int64_t id, std::int64_t workspace,
                             std::string_view doc_id, const HashMap& expected,
                             const std::optional<std::string>& project,
                             const HashMap& expected_sha256) {
  return db.run(
      "UPDATE pulls SET workspace_id = ?2, doc_id = ?3, expected = ?4, project = ?5, "
      "expected_sha256 = ?6 WHERE id = ?1",
      id, workspace, doc_id, hash_map_json(expected), project, hash_map_json(expected_sha256));
}

base::Status set_pull_waiting(sqlite::Db& db, std::int64_t id, std::int64_t next_try_at,
                              std::string_view error, const base::Clock& clock) {
  return db.run(
      "UPDATE pulls SET status = 'waiting', next_try_at = ?2, error = ?3, updated_at = ?4 "
      "WHERE id = ?1",
      id, next_try_at, error, base::unix_seconds(clock));
}

base::Status set_pull_status(sqlite::Db& db, std::int64_t id, std::string_view status,
                             const std::optional<std::string>& error,
                             const base::Clock& clock) {
  return db.run("UPDATE pulls SET status = ?2, error = ?3, updated_at = ?4 WHERE id = ?1", id,
                status, error, base::unix_seconds(clock));
}

base::Status requeue_pull(sqlite::Db& db, std::int64_t id, const base::Clock& clock) {
  return db.run(
      "UPDATE pulls SET status = 'queued', next_try_at = 0, error = NULL, updated_at = ?2 "
      "WHERE id = ?1",
      id, base::unix_seconds(clock));
}

base::Status set_pull_detail(sqlite::Db& db, std::int64_t id, std::string_view text) {
  return db.run("UPDATE pulls SET detail = ?2 WHERE id = ?1", id, text);
}

base::Status set_pull_note(sqlite::Db& db, std::int64_t id, std::string_view text) {
  return db.run("UPDATE pulls SET note = ?2 WHERE id = ?1", id, text);
}

}  // namespace montaro::pulls
