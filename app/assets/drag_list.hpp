#pragma once
// What a drag of shared files out of the window carries: this PC's copy of each named file, in
// the order named, and the thumbnail of the first of them that has one as its picture.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"

namespace montaro::assets {

inline constexpr std::string_view k_drag_download_first =
    "Download it first: only files on this PC can be dragged.";

// One named file: the share announcement's document id and the path its catalog gives.
using DragItem = std::pair<std::string, std::string>;

// This PC's copy of one catalog entry of the share with the document id, none without one.
using LocalCopy = std::function<std::optional<std::filesystem::path>(
    const std::string& doc_id, const shares::ShareAnnouncement& announcement,
    const shares::CatalogItem& item)>;

struct DragList {
  std::vector<std::filesystem::path> files;      // a file named twice is here twice
  std::optional<std::filesystem::path> picture;  // a thumbnail of the cache; none: the built-in one
};

// The copies of the items found through the workspace's share announcements (documents "share:…"
// whose body reads; the first of an id counts). Items of an unknown document, a path not in its
// catalog (compared byte for byte) or without a copy here are left out. The picture is
// "<hash>.png" in `thumb_cache` for the first file with a well-formed hash whose thumbnail is a
// regular file there. Fails with `k_drag_download_first` when no item has a copy.
base::Result<DragList> build_drag_list(const std::vector<server::Doc>& docs,
                                       const std::vector<DragItem>& items,
                                       const LocalCopy& local_copy,
                                       const std::filesystem::path& thumb_cache);

}  // namespace montaro::assets
