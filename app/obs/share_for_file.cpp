#include "app/obs/share_for_file.hpp"

#include <utility>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/obs/share_paths.hpp"
#include "app/places/project_folders.hpp"

namespace montaro::obs {

std::optional<ShareFile> share_for_file(core::AppState& state, std::string_view file) {
  if (!is_clean_absolute_path(file)) return std::nullopt;
  std::vector<places::ShareRow> shares;
  {
    auto connection = state.lock_database();
    auto read = places::all_shares(connection->db);
    if (read) shares = std::move(*read);
  }
  const places::ShareRow* best = nullptr;
  std::string_view best_path;
  for (const auto& share : shares) {
    if (!share.workspace_id) continue;
    auto below = path_in_folder(file, share.folder);
    if (!below) continue;
    // Shares come by id, so on equal length the later one takes over.
    if (best == nullptr || share.folder.size() >= best->folder.size()) {
      best = &share;
      best_path = *below;
    }
  }
  if (best == nullptr) return std::nullopt;
  return ShareFile{std::string(best_path), best->project, best->id, *best->workspace_id};
}

}  // namespace montaro::obs
