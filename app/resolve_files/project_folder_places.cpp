/*
 * Builds the pairs that portable_media_path goes through, in an order that matters because the
 * first match wins. Other members' shares with a folder here come first, then the folders of this
 * workspace's other projects, then the given project's own folder and the files added to it. A
 * read that fails only shortens the list; no error reaches the caller.
 */
#include "app/resolve_files/project_folder_places.hpp"

#include <algorithm>
#include <set>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/added_files.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_db.hpp"
#include "base/unicode.hpp"

namespace montaro::resolve_files {
boost::asio::awaitable<std::vector<PlacePair>> project_folder_places(
    core::App& app, const std::vector<SharePlace>& share_places, std::int64_t workspace,
    std::optional<std::string> project) {
  std::vector<PlacePair> pairs;
  auto state = app.state();
  if (!state) co_return pairs;

  for (const SharePlace& place : share_places) {
    // An own share, or one without a folder on this PC, gives no pair here.
    if (place.own || !place.folder) continue;
    pairs.push_back({*place.folder, places::default_project_folder(
                                        place.doc_id, place.announcement.project_folder,
                                        place.announcement.folder_path)});
  }

  std::vector<places::AutoShareRow> autos;
  std::vector<places::ShareRow> shares;
  {
    // Both lists are copied out under the lock, which is released before auto_share_for_project is
    // given the state.
    auto connection = state->lock_database();
    if (auto read = places::auto_shares(connection->db)) autos = std::move(read).value();
    if (auto read = places::all_shares(connection->db)) shares = std::move(read).value();
  }
  const auto folder_of = [&shares](std::int64_t id) -> const std::string* {
    const auto found = std::find_if(shares.begin(), shares.end(),
                                    [id](const places::ShareRow& row) { return row.id == id; });
    return found == shares.end() ? nullptr : &found->folder;
  };
  for (const places::AutoShareRow& row : autos) {
    // The given project is left out here because its folder goes in after the others; without a
    // project, all of the workspace's rows are taken.
    if (row.workspace_id != workspace || (project && row.project == *project)) continue;
    const std::string* folder = folder_of(row.id);
    if (folder == nullptr) continue;
    const auto share = places::auto_share_for_project(*state, workspace, row.project);
    if (!share) continue;
    pairs.push_back({*folder, places::default_project_folder(share->doc_id, true, {})});
  }

  if (!project) co_return pairs;
  const auto share = places::auto_share_for_project(*state, workspace, *project);
  if (!share) co_return pairs;
  std::string folder;
  std::set<std::string> published;
  {
    // The lock ends with this block, so it isn't held while the coroutine waits for the scan.
    auto connection = state->lock_database();
    auto rows = places::all_shares(connection->db);
    if (!rows) co_return pairs;
    const auto found = std::find_if(rows->begin(), rows->end(), [&](const places::ShareRow& row) {
      return row.id == share->share_id;
    });
    if (found == rows->end()) co_return pairs;
    folder = found->folder;
    if (auto snapshot = shares::load_snapshot(connection->db, share->share_id); snapshot && *snapshot) {
      // The scan is given the published paths in lower case.
      for (const auto& file : (*snapshot)->files) published.insert(base::lower_full(file.path));
    }
  }
  const std::string portable = places::default_project_folder(share->doc_id, true, {});
  pairs.push_back({folder, portable});
  auto scan = [&state, &share, &published] {
    return project_folders::project_added_files(*state, share->share_id, published);
  };
  // The scan blocks, so it runs off the coroutine's thread. Its references lead to locals of this
  // coroutine, which live on while it waits.
  const auto added = co_await runtime::spawn_blocking(app.runtime(), scan);
  if (!added) co_return pairs;
  // This PC's paths take "/" between their parts; the travelling form takes "\".
  const std::string local_folder(places::normal_path(folder).native());
  for (const std::string& rest : *added) {
    pairs.push_back({local_folder + "/" + rest, portable_below(portable, rest)});
  }
  co_return pairs;
}

}  // namespace montaro::resolve_files
