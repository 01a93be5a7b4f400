/*
 * Builds workspace documents in memory for tests. A body made by the announcement helper can be
 * passed to the document helper, which gives a record like a fetched one.
 */
#pragma once
// For tests: workspace documents as the service lists them, and share announcements' bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"

namespace montaro::storage::testing {

inline server::Doc listed_doc(std::string id, std::int64_t device, std::string body,
                              std::optional<std::string> scope) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId(device);
  d.body = std::move(body);
  d.scope = std::move(scope);
  return d;
}

// The counts are written as given and not taken from the catalog, so a test can announce 3 files
// with an empty catalog.
inline std::string announcement_body(std::string name, std::uint64_t files, std::uint64_t bytes,
                                     std::vector<shares::CatalogItem> catalog = {},
                                     std::optional<std::string> project = std::nullopt) {
  shares::ShareAnnouncement a;
  a.folder_name = std::move(name);
  a.files = files;
  a.bytes = bytes;
  a.ticket = "t";
  a.catalog = std::move(catalog);
  a.project = std::move(project);
  return shares::write_share_announcement(a);
}

}  // namespace montaro::storage::testing
