#pragma once
// The document a PC writes for each of its shares so the workspace's other PCs see it: folder
// name, counts, a fresh ticket, the catalog of its files and where it lives. Read by every part
// that looks at other PCs' shared folders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/snapshot.hpp"
#include "json/records.hpp"

namespace montaro::shares {

// One file of an announcement's catalog. Its member order differs from FileEntry's.
struct CatalogItem {
  std::string path;
  std::uint64_t size = 0;
  std::string blake3;
  std::uint64_t modified_ms = 0;
  std::string sha256;  // may be empty
  bool operator==(const CatalogItem&) const = default;
};

struct ShareAnnouncement {
  std::string folder_name;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string ticket;
  std::string root;
  std::uint64_t pending = 0;
  std::vector<CatalogItem> catalog;
  std::string folder_path;
  std::optional<std::string> project;  // none: the workspace's library
  std::string thumbs_ticket;
  std::vector<std::string> former_paths;
  bool project_folder = false;
  bool operator==(const ShareAnnouncement&) const = default;
};

constexpr auto json_record(const CatalogItem*) {
  return json::record<CatalogItem>(
      "CatalogItem", json::field("path", &CatalogItem::path),
      json::field("size", &CatalogItem::size), json::field("blake3", &CatalogItem::blake3),
      json::field("modified_ms", &CatalogItem::modified_ms).defaulted(),
      json::field("sha256", &CatalogItem::sha256).defaulted());
}

constexpr auto json_record(const ShareAnnouncement*) {
  using A = ShareAnnouncement;
  return json::record<A>(
      "ShareAnnouncement", json::field("folder_name", &A::folder_name),
      json::field("files", &A::files), json::field("bytes", &A::bytes),
      json::field("ticket", &A::ticket), json::field("root", &A::root).defaulted(),
      json::field("pending", &A::pending).defaulted(),
      json::field("catalog", &A::catalog).defaulted(),
      json::field("folder_path", &A::folder_path).defaulted(), json::field("project", &A::project),
      json::field("thumbs_ticket", &A::thumbs_ticket).defaulted(),
      json::field("former_paths", &A::former_paths).defaulted(),
      json::field("project_folder", &A::project_folder).defaulted());
}

// Compact JSON in the member order above; `former_paths` only when not empty, `project_folder`
// only when true.
std::string write_share_announcement(const ShareAnnouncement& announcement);

// The announcement, its catalog cut to the items that pass `catalog_item_ok`; the error names the
// member or value and where it stands in the text.
base::Result<ShareAnnouncement> parse_share_announcement(std::string_view text);

// The member "catalog" with its items, into an object being written.
void write_catalog(json::Writer& out, const std::vector<CatalogItem>& items);
// A `catalog` value read as items; those failing the check are dropped, in order.
base::Result<std::vector<CatalogItem>> parse_catalog(const json::Value& value);

// The first catalog item whose path is exactly `path` (same bytes, same case); none when absent.
const CatalogItem* find_catalog_item(const std::vector<CatalogItem>& catalog,
                                     std::string_view path);

// A safe relative path, a BLAKE3 of 64 hex digits, and an empty SHA-256 or one of 64 hex digits.
bool catalog_item_ok(const CatalogItem& item);

// The snapshot's files as catalog items, field by field, in their order.
std::vector<CatalogItem> catalog_of(const std::vector<engine::blobs::FileEntry>& files);

// A signed 64-bit decimal with at most one leading sign; none for anything else, empty included.
std::optional<std::int64_t> parse_i64(std::optional<std::string_view> text);

}  // namespace montaro::shares
