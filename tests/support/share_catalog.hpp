#pragma once
// Shared folders' announcements as tests write them. An announcement drops catalog entries whose
// BLAKE3 is not 64 hex digits, so a file's `hash` is one hex digit that fills all 64.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shares/announcement.hpp"

namespace montaro::test {

inline shares::CatalogItem catalog_item(std::string path, std::uint64_t size, char hash = 'b',
                                        std::string sha256 = "") {
  shares::CatalogItem item;
  item.path = std::move(path);
  item.size = size;
  item.blake3 = std::string(64, hash);
  item.sha256 = std::move(sha256);
  return item;
}

// The announcement of a folder at `folder_path` on its sharer's PC, listing the catalog; for a
// project's folder when `project` is given, else for the library.
inline std::string share_announcement(std::string name, std::string folder_path,
                                      std::vector<shares::CatalogItem> catalog,
                                      std::optional<std::string> project = std::nullopt) {
  shares::ShareAnnouncement a;
  a.folder_name = std::move(name);
  a.ticket = "blobticket";
  a.folder_path = std::move(folder_path);
  a.catalog = std::move(catalog);
  a.files = a.catalog.size();
  a.project = std::move(project);
  return shares::write_share_announcement(a);
}

}  // namespace montaro::test
