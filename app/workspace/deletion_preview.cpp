/*
 * Gathers what a deletion would touch, without changing anything. For a series or project it
 * passes on the lists load_structure_item built, and its refusals as they come; for a workspace it
 * reads this PC's share table.
 */
#include "app/workspace/deletion_preview.hpp"

#include <algorithm>

#include "app/core/app_state.hpp"
#include "app/workspace/item_lookup.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::workspace {

base::Result<DeletePreview> delete_preview(core::App& app, core::AppState& state,
                                           std::int64_t workspace, std::string_view item,
                                           bool with_projects) {
  MONTARO_TRY(auto loaded, load_structure_item(app, state, workspace, item, with_projects));
  return DeletePreview{std::move(loaded.project_names), std::move(loaded.folders),
                       std::move(loaded.other_pc_folders)};
}

std::vector<std::string> local_folder_paths(const core::ShareTable::Map& shares,
                                            std::int64_t workspace) {
  std::vector<std::string> out;
  for (const auto& [id, entry] : shares) {
    // A share without a workspace equals no id, so it is left out as well.
    if (entry.workspace_id != workspace) continue;
    // Paths needn't be valid UTF-8; each bad part becomes one replacement character.
    out.push_back(base::lossy_utf8(entry.folder, base::Lossy::each_maximal_part));
  }
  return out;
}

boost::asio::awaitable<std::vector<std::string>> workspace_local_folders(core::App& app,
                                                                         std::int64_t workspace) {
  // Holds the id by value, as the job runs while this coroutine is suspended.
  auto find = [workspace](core::ShareTable::Map& entries) { return local_folder_paths(entries, workspace); };
  std::vector<std::string> folders = co_await app.share_table().run(std::move(find));
  // std::string orders by unsigned bytes: UTF-8 in code point order, capitals first.
  std::sort(folders.begin(), folders.end());
  co_return folders;
}

}  // namespace montaro::workspace
