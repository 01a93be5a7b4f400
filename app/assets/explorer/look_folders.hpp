#pragma once
// Which folders of this PC one run gives the look, from what the database says is here: every
// project folder and each download's parent with the folders below them; the workspace folders
// inside the downloads root, each place and each share folder alone. The downloads root, the home
// and the system's folders never take it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/assets/explorer/eligibility.hpp"

namespace montaro::assets::explorer {

struct PlaceRow {
  std::string dest;
  std::string how;  // "download", "located", "moved"
};

struct FolderRows {
  std::vector<std::string> project_folders;
  std::vector<PlaceRow> places;
  std::vector<std::string> share_folders;
};

struct LookFolders {
  std::vector<std::filesystem::path> trees;    // each with the folders below it
  std::vector<std::filesystem::path> singles;  // the workspace folders, alone
};

// Both lists hold only folders that may carry the look, sorted by key without repeats.
LookFolders look_folders(const FolderRows& rows,
                         const std::optional<std::filesystem::path>& downloads_root,
                         const std::vector<SystemFolder>& system);

}  // namespace montaro::assets::explorer
