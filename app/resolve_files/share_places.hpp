#pragma once
// A workspace's shared folders as a Resolve project's media paths meet them: where each shared
// folder is on this PC, which of a project's media are here, still to download or in no shared
// folder, and the table that moves paths written on other PCs to this PC's copies.
//
// Media paths written on Windows PCs compare without case with "\" between parts; those of a PC
// like this one compare exactly with "/" (the rules of places::rest_below and
// resolve::path_key). Catalogue paths come from other PCs: an unsafe one joins no folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/resolve/remap_table.hpp"
#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::resolve_files {

struct SharePlace {
  std::string doc_id{};
  shares::ShareAnnouncement announcement{};
  std::optional<std::string> folder{};  // where the shared folder is on this PC
  bool own = false;                     // the document was written by this PC
};

// The share documents among `docs`, in their order; documents that aren't shares or don't read
// are left out. Takes the database lock for each other PC's share.
std::vector<SharePlace> share_places(core::AppState& state, std::int64_t workspace,
                                     const std::vector<server::Doc>& docs);
// The same from the workspace's documents; blocks on the service: call it from a task. A failed
// request comes back as it failed, for the command to word.
base::Result<std::vector<SharePlace>> workspace_share_places(core::AppState& state,
                                                             std::int64_t workspace);

// The folder a project folder's share is written under on the PC that shares it, the same text
// on every PC: "C:\Montaro project files\" and the document id with ":" made "-".
std::string portable_project_folder(std::string_view doc_id);

// The folders by which projects edited on the sharing PC write the share's media: its folder, or
// the portable project folder for a project folder's share, then its former folders, the latest
// `k_former_folders_read` of them.
inline constexpr std::size_t k_former_folders_read = 64;
std::vector<std::string> written_folders(const SharePlace& place);

// The item's path on this PC, and whether a regular file (not a link) of its size is there.
std::optional<std::filesystem::path> entry_local_path(const SharePlace& place,
                                                      const shares::CatalogItem& item);
bool entry_is_here(const SharePlace& place, const shares::CatalogItem& item);

// One catalogue file under one folder by which a share's media are written: the path as that
// PC writes it, and the length of the folder it was formed from.
struct PlacePathCandidate {
  std::string written;
  const SharePlace* place;
  const shares::CatalogItem* item;
  std::size_t prefix_len;
};
// By the key of the written path (resolve::path_key); candidates in place, folder, then catalogue
// order. It points into `places`, which must outlive it.
using PlacePathIndex = std::unordered_map<std::string, std::vector<PlacePathCandidate>>;
PlacePathIndex place_path_index(const std::vector<SharePlace>& places);

// The most specific shared folder's candidate (the longest folder, then the smallest document
// id, then the later one); when its file isn't here, the first with the same content that is.
const PlacePathCandidate& pick_place_candidate(const std::vector<PlacePathCandidate>& entries);

// Both media path sets of a project as one ordered set.
std::set<std::string> all_media_paths(const std::set<std::string>& timeline_paths,
                                      const std::set<std::string>& media_pool_paths);

struct MissingFolder {
  std::string doc_id;
  std::string folder_name;
  std::vector<std::string> paths;  // catalogue paths, one per media path
  std::uint64_t bytes = 0;
};
constexpr auto json_record(const MissingFolder*) {
  return json::record<MissingFolder>("MissingFolder", json::field("docId", &MissingFolder::doc_id),
                                     json::field("folderName", &MissingFolder::folder_name),
                                     json::field("paths", &MissingFolder::paths),
                                     json::field("bytes", &MissingFolder::bytes));
}
struct NoAccessFolder {
  std::string folder_name;
  std::vector<std::string> editors;
  std::uint64_t clips = 0;
};
struct ShareCount {
  std::string doc_id;
  std::uint64_t count = 0;
};
struct MediaClassification {
  std::vector<MissingFolder> missing;  // in order of first need
  std::vector<std::string> outside;    // media paths in no shared folder, in path order
  std::vector<NoAccessFolder> no_access;
  std::vector<ShareCount> per_share;  // in order of first hit
  std::uint64_t clips = 0;
  std::uint64_t here = 0;
  bool mine = false;
};

MediaClassification classify_media_paths(const std::set<std::string>& timeline_paths,
                                         const std::set<std::string>& media_pool_paths,
                                         const std::vector<SharePlace>& places);

resolve::RemapTable build_remap_table(const std::vector<SharePlace>& places);

// The part of `path` inside `folder` with "/" between its parts; none when the path is not
// inside it (the folder itself is not inside).
std::optional<std::string> path_in_folder(std::string_view path, std::string_view folder);

}  // namespace montaro::resolve_files
