#pragma once
// Where this PC holds copies of a workspace's shared folder, and whether one file of its catalog
// is among them. Catalog paths come from other PCs: an unsafe one is never joined to a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shares/announcement.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::pulls {

// The device part of a share document's id, "share:<device>:<id>": the text between its first
// ":" and the next one (or its end); none without a ":".
std::optional<std::string_view> doc_device_part(std::string_view doc_id);

// The absolute folders of this PC where the share's files may lie, each once, in search order.
// A place recorded for the share is the only one (none when it is relative). Otherwise: the
// announced folder (of this PC's own share; of another PC's only when this PC shares that same
// folder, never for its project folder nor between development profiles kept apart by
// MONTARO_PROFILE and MONTARO_SEPARATE_PCS), this PC's folder of its own share, this PC's
// project folder for a project folder's share, then the destinations of its downloads. What
// can't be read gives no folder.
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
