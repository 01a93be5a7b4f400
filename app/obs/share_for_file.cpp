#include "app/obs/share_for_file.hpp"

#include <utility>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/places/project_folders.hpp"

namespace montaro::obs {

bool is_clean_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

namespace {

// The folder's text without its trailing "/"; the root becomes "".
std::string_view folder_without_trailing_slash(std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

// The file's path below the folder, none unless the folder holds it at a component boundary
// (the folder itself is not held).
std::optional<std::string_view> path_below(std::string_view file, std::string_view folder) {
  std::string_view bare = folder_without_trailing_slash(folder);
  if (bare.empty() && folder.empty()) return std::nullopt;  // no folder at all
  if (file.size() <= bare.size() + 1) return std::nullopt;
  if (file.substr(0, bare.size()) != bare || file[bare.size()] != '/') return std::nullopt;
  return file.substr(bare.size() + 1);
}

}  // namespace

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
    auto below = path_below(file, share.folder);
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
