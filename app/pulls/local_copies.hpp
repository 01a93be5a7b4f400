#pragma once
// Where this PC holds copies of a workspace's shared folder, and whether one file of its catalog
// is among them. Catalog paths come from other PCs: an unsafe one is never joined to a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shares/announcement.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::pulls {

// The folder recorded for the share's place, this PC's own folder when the document is one of
// this PC's shares, the project folder for a project folder's share, and the destinations of its
// downloads; each once, in that order. What can't be read gives no folder.
std::vector<std::filesystem::path> share_folders_here(
    core::AppState& state, std::int64_t workspace, const std::string& doc_id,
    const shares::ShareAnnouncement& announcement);

// The first folder holding a regular file at the item's path with the item's size, reached from
// the folder through no link (nor is the file one); none for an unsafe path.
std::optional<std::filesystem::path> find_local_file(
    const std::vector<std::filesystem::path>& folders, const shares::CatalogItem& item);

// The item's file in the first of the share's folders on this PC that has it.
std::optional<std::filesystem::path> file_on_this_pc(core::AppState& state, std::int64_t workspace,
                                                     const std::string& doc_id,
                                                     const shares::ShareAnnouncement& announcement,
                                                     const shares::CatalogItem& item);

}  // namespace montaro::pulls
