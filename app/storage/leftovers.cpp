/*
 * Finds downloads whose share or workspace is gone, and removes what is left of them.
 * leftover_places compares the places recorded in the local database with what the server lists,
 * then measures the recorded files still on disk. remove_leftover runs that listing again to check
 * its request, deletes the files that still match their recorded hashes, and then drops the place.
 * Both know a download's files only through received_with_hashes, so a file without a record is
 * neither counted nor deleted. Server calls and file work go through spawn_blocking, and the
 * database lock is let go before each wait.
 */
#include "app/storage/leftovers.hpp"

#include <sys/stat.h>

#include <exception>
#include <set>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/offload_check.hpp"
#include "base/try.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "sqlite/row.hpp"

namespace montaro::storage {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct ReceivedHashRow {
  std::string path;
  std::string sha256;
};
// The parameter has no name because its type alone picks the overload; the column names must match
// those in the SELECT.
constexpr auto sqlite_row(const ReceivedHashRow*) {
  return sqlite::row<ReceivedHashRow>("ReceivedHashRow",
                                      sqlite::column("path", &ReceivedHashRow::path),
                                      sqlite::column("sha256", &ReceivedHashRow::sha256));
}

// The field can't hold NULL, so the query that fills it has to leave such rows out.
struct ExpectedRow {
  std::string expected_sha256;
};
constexpr auto sqlite_row(const ExpectedRow*) {
  return sqlite::row<ExpectedRow>("ExpectedRow",
                                  sqlite::column("expected_sha256", &ExpectedRow::expected_sha256));
}

// The regular file (links followed) at the recorded path below `folder`, with its length.
std::optional<std::pair<fs::path, std::uint64_t>> recorded_file(const fs::path& folder,
                                                                const std::string& path) {
  // Checked before joining: "../x" would lead out of the folder, and an absolute path would
  // replace the folder altogether.
  if (!engine::blobs::safe_relative_path(path)) return std::nullopt;
  fs::path local = folder / path;
  struct stat info {};
  // A missing file, a directory or a failing stat all mean "nothing here", never an error.
  if (::stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::pair{std::move(local), static_cast<std::uint64_t>(info.st_size)};
}

// The lock lasts only as long as this coroutine, so callers can wait on other work afterwards
// without holding it. doc_id is a reference and must outlive the wait.
asio::awaitable<base::Result<PathHashes>> hashes_of(core::AppState& state, std::int64_t workspace,
                                                    const std::string& doc_id) {
  auto connection = state.lock_database();
  auto hashes = received_with_hashes(connection->db, workspace, doc_id);
  if (!hashes) co_return base::fail(base::error_text(hashes.error()));
  co_return std::move(*hashes);
}

}  // namespace

base::Result<PathHashes> received_with_hashes(sqlite::Db& db, std::int64_t workspace,
                                              std::string_view doc_id) {
  PathHashes hashes;
  MONTARO_TRY(auto received,
              sqlite::query_rows<ReceivedHashRow>(
                  db, "SELECT path, sha256 FROM received WHERE workspace_id = ?1 AND doc_id = ?2",
                  workspace, doc_id));
  for (ReceivedHashRow& row : received)
    hashes.insert_or_assign(std::move(row.path), std::move(row.sha256));
  // Ordered by id because each later row overwrites: with "a.mov" received as h1 and then expected
  // as h2 and h3 by two downloads, the result is h3.
  MONTARO_TRY(auto expected,
              sqlite::query_rows<ExpectedRow>(
                  db,
                  "SELECT expected_sha256 FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2 AND "
                  "expected_sha256 IS NOT NULL ORDER BY id",
                  workspace, doc_id));
  for (const ExpectedRow& row : expected) {
    auto map = json::read_text<std::map<std::string, std::string>>(row.expected_sha256);
    // Skipping an unreadable expectation leaves the hashes gathered so far in force.
    if (!map) continue;
    for (auto& [path, sha256] : *map) hashes.insert_or_assign(path, std::move(sha256));
  }
  return hashes;
}

asio::awaitable<base::Result<std::vector<Leftover>>> leftover_places(core::App& app,
                                                                     core::AppState& state) {
  auto list_workspaces = [&state] {
    return documents::workspaces_with_names(server::session_client(state));
  };
  auto workspaces = co_await runtime::spawn_blocking(app.runtime(), list_workspaces);
  // Must end the whole listing: going on with no workspaces would make every place look like one
  // of a workspace the user left.
  if (!workspaces) co_return base::fail(core::user_error(state, std::move(workspaces).error()));
  std::vector<places::FolderPlaceRow> folder_places;
  {
    auto connection = state.lock_database();
    auto rows = places::all_folder_places(connection->db);
    if (!rows) co_return base::fail(base::error_text(rows.error()));
    folder_places = std::move(*rows);
  }
  std::map<std::int64_t, std::string> names;
  std::map<std::int64_t, std::set<std::string>> doc_ids;  // only of workspaces listed in full
  for (const server::Workspace& ws : *workspaces) {
    // Recorded even if the documents can't be listed below, so that the workspace still counts as
    // one the user belongs to.
    names.emplace(ws.id.value, ws.name);
    auto list_docs = [&state, id = ws.id] {
      return documents::workspace_docs(server::session_client(state), id);
    };
    auto docs = co_await runtime::spawn_blocking(app.runtime(), list_docs);
    if (!docs) continue;
    // Creates the entry even for a workspace with no documents. It was listed in full, so all
    // places in it are leftovers.
    std::set<std::string>& ids = doc_ids[ws.id.value];
    for (const server::Doc& doc : *docs) ids.insert(doc.id);
  }

  std::vector<Leftover> leftovers;
  for (places::FolderPlaceRow& place : folder_places) {
    const bool listed = names.contains(place.workspace_id);
    auto ids = doc_ids.find(place.workspace_id);
    // With the documents known, the place is gone if its document isn't among them. Without them,
    // it is gone only if the workspace isn't listed either: a workspace that is listed but whose
    // documents failed gives false, so its downloads are kept.
    const bool gone = ids != doc_ids.end() ? !ids->second.contains(place.doc_id) : !listed;
    if (!gone) continue;
    MONTARO_CO_TRY(PathHashes hashes, co_await hashes_of(state, place.workspace_id, place.doc_id));
    // Holds the hashes by reference, which is sound because the coroutine waits for the work
    // before they go out of scope. The folder is a copy, so place.dest can be moved from
    // afterwards.
    auto count = [&hashes, folder = fs::path(place.dest)] {
      std::pair<std::uint64_t, std::uint64_t> counted{0, 0};
      for (const auto& [path, sha256] : hashes) {
        if (auto file = recorded_file(folder, path)) {
          ++counted.first;
          counted.second += file->second;
        }
      }
      return counted;
    };
    const auto [files, bytes] = co_await runtime::spawn_blocking(app.runtime(), count);
    leftovers.push_back({place.workspace_id,
                         listed ? names[place.workspace_id] : std::string(k_left_workspace_name),
                         std::move(place.doc_id), std::move(place.dest), files, bytes});
  }
  co_return leftovers;
}

OffloadCounts leftover_delete_task(std::vector<DeleteItem> items, const fs::path& folder,
                                   const std::optional<fs::path>& downloads_root) {
  // Files go first, since a folder can only be tidied away once it is empty.
  OffloadCounts counts = delete_if_unchanged(std::move(items));
  tidy_offloaded_folders(folder, downloads_root);
  return counts;
}

asio::awaitable<base::Result<OffloadCounts>> remove_leftover(core::App& app, core::AppState& state,
                                                             RemoveLeftoverArgs args,
                                                             ResolveRunning resolve_running) {
  // Listed afresh, so a folder that is shared again by now is refused. The path to delete from
  // also comes from this listing, not from the caller.
  MONTARO_CO_TRY(std::vector<Leftover> leftovers, co_await leftover_places(app, state));
  auto found = std::find_if(leftovers.begin(), leftovers.end(), [&](const Leftover& l) {
    return l.workspace == args.workspace && l.doc_id == args.doc_id;
  });
  if (found == leftovers.end()) co_return base::fail(k_not_a_leftover);
  const Leftover leftover = std::move(*found);
  MONTARO_CO_TRY_VOID(co_await refuse_while_resolve_runs(app, resolve_running));
  MONTARO_CO_TRY(PathHashes hashes, co_await hashes_of(state, args.workspace, args.doc_id));
  std::vector<std::string> paths;
  paths.reserve(hashes.size());
  for (const auto& [path, sha256] : hashes) paths.push_back(path);
  // Files this PC shares as its own can lie in the same folder and match an expected hash, so they
  // have to be known before the deletion list is built.
  const std::set<std::string> own = co_await own_unreceived_paths(
      app, state, args.workspace, args.doc_id, leftover.path, std::move(paths));
  const std::optional<fs::path> downloads_root = places::downloads_root_dir(state);

  auto work = [&hashes, &own, folder = fs::path(leftover.path), &downloads_root] {
    std::vector<DeleteItem> items;
    for (const auto& [path, sha256] : hashes) {
      if (own.contains(path)) continue;
      auto file = recorded_file(folder, path);
      // A file that is already missing is left out, so it counts neither as removed nor as kept.
      if (!file) continue;
      items.push_back({std::move(file->first), sha256, path, file->second});
    }
    return leftover_delete_task(std::move(items), folder, downloads_root);
  };
  OffloadCounts counts;
  try {
    counts = co_await runtime::spawn_blocking(app.runtime(), work);
  } catch (const std::exception& e) {
    // Leaves before the place is dropped, so the leftover stays listed and can be tried again.
    co_return base::fail(e.what());
  }
  {
    auto connection = state.lock_database();
    // Dropped even if edited files were kept: those stay on disk, and the folder is no longer
    // offered as a leftover.
    auto dropped =
        connection->db.run("DELETE FROM folder_places WHERE workspace_id = ?1 AND doc_id = ?2",
                           args.workspace, args.doc_id);
    if (!dropped) co_return base::fail(base::error_text(dropped.error()));
  }
  core::log_activity(state, "offloaded", removed_text(counts.files, leftover.path), args.workspace,
                     std::nullopt);
  // Set directly, without an event, so that the next holdings report counts the folder anew.
  state.services().holdings_changed = true;
  co_return counts;
}

base::Error open_elsewhere_error(const fs::path& path, std::error_code error) {
  return base::Error(path.string() + ": " + error.message() +
                     " (is it open in another program, such as Resolve?)");
}

std::string removed_text(std::uint64_t files, std::string_view path) {
  return "Removed " + std::to_string(files) + " downloaded files from " + std::string(path);
}

}  // namespace montaro::storage
