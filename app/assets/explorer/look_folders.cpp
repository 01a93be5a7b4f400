/*
 * Turns database rows into two folder lists, trees and singles. Project folders and the parents of
 * downloads go in first, and the workspace folders are derived from these alone; places and share
 * folders join the trees afterwards. Both lists then pass through the same filter, sort and
 * removal of repeats.
 */
#include "app/assets/explorer/look_folders.hpp"

#include <algorithm>

#include "app/assets/explorer/folder_keys.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// False for "/", whose parent is itself, and for a bare name such as "x", whose parent is empty.
bool has_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return !parent.empty() && parent != path;
}

std::vector<fs::path> eligible(std::vector<fs::path> folders,
                               const std::optional<std::string>& root_key,
                               const std::vector<SystemFolder>& system) {
  std::erase_if(folders, [&](const fs::path& p) { return !path_is_under(root_key, system, p); });
  // std::unique drops only neighbours, so equal keys must be adjacent. The stable sort keeps the
  // first spelling given: of "/data/Cut" and "/data/Cut/" the former stays if it came first.
  std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return folder_key(a) < folder_key(b);
  });
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [](const fs::path& a, const fs::path& b) {
                              return folder_key(a) == folder_key(b);
                            }),
                folders.end());
  return folders;
}

}  // namespace

LookFolders look_folders(const FolderRows& rows, const std::optional<fs::path>& downloads_root,
                         const std::vector<SystemFolder>& system) {
  const std::optional<std::string> root_key =
      downloads_root ? std::optional<std::string>(folder_key(*downloads_root)) : std::nullopt;
  LookFolders out;
  for (const std::string& path : rows.project_folders) out.trees.emplace_back(path);
  for (const PlaceRow& place : rows.places) {
    const fs::path dest(place.dest);
    if (place.how == "download" && has_parent(dest)) out.trees.push_back(dest.parent_path());
  }
  // A workspace folder is the one between the downloads root and a project or download folder.
  if (root_key) {
    for (const fs::path& x : out.trees) {
      if (!has_parent(x) || !has_parent(x.parent_path())) continue;
      // With the root /srv/Shows, the tree /srv/Shows/Acme/Ep1 has the root as its grandparent, so
      // /srv/Shows/Acme is added.
      if (folder_key(x.parent_path().parent_path()) == *root_key)
        out.singles.push_back(x.parent_path());
    }
  }
  // These come after the loop above so that they don't add workspace folders of their own.
  for (const PlaceRow& place : rows.places) out.trees.emplace_back(place.dest);
  for (const std::string& folder : rows.share_folders) out.trees.emplace_back(folder);
  out.trees = eligible(std::move(out.trees), root_key, system);
  out.singles = eligible(std::move(out.singles), root_key, system);
  return out;
}

}  // namespace montaro::assets::explorer
