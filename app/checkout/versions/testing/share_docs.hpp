/*
 * Builds server records in memory for tests. A ListedFile becomes a catalog item, the items fill a
 * share announcement, and the announcement is written out as the body of a document, so the code
 * under test parses it just as it parses any other body. Tests put the results straight into a
 * WorkspaceView's docs and members.
 */
#pragma once
// Workspace views made by hand for the version tests: share documents whose announcements list
// version files, and the members whose PCs wrote them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/checkout/versions/project_lock.hpp"
#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"
#include "app/structure/structure_docs.hpp"
#include "json/records.hpp"

namespace montaro::checkout::testing {

struct ListedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::uint64_t modified_ms = 0;
};

inline shares::CatalogItem catalog_item(const ListedFile& file) {
  shares::CatalogItem item;
  item.path = file.path;
  item.size = file.size;
  // The same filler for every file, so this field can't tell two listed files apart.
  item.blake3 = std::string(64, 'b');
  item.modified_ms = file.modified_ms;
  item.sha256 = file.sha256;
  return item;
}

// The document "share:<device>:<share>" announcing a folder of `project` with these files.
inline server::Doc share_doc(std::int64_t device, std::int64_t share,
                             std::optional<std::string> project, std::vector<ListedFile> files,
                             bool project_folder = false) {
  shares::ShareAnnouncement a;
  a.folder_name = "Project versions";
  a.files = files.size();
  a.ticket = "ticket";
  a.folder_path = "C:\\Work\\Project versions";
  // With nullopt the announcement names no project, and project_drp_files then skips the share
  // whatever project is asked for.
  a.project = std::move(project);
  a.project_folder = project_folder;
  for (const ListedFile& file : files) a.catalog.push_back(catalog_item(file));
  server::Doc doc;
  // The device goes into both the id and device_id: share_doc(7, 5) gives "share:7:5" and device
  // 7. The version list takes the sharer from device_id alone.
  doc.id = "share:" + std::to_string(device) + ":" + std::to_string(share);
  doc.device_id = server::DeviceId{device};
  doc.body = shares::write_share_announcement(a);
  return doc;
}

inline server::Member member(std::string email, std::int64_t device, std::string device_name) {
  server::Member m;
  m.user.email = std::move(email);
  m.devices.push_back({server::DeviceId{device}, std::move(device_name), std::string(64, 'a')});
  return m;
}

inline server::Doc project_doc(const std::string& project, const std::string& name) {
  server::Doc doc;
  doc.id = "project:" + project;
  structure::ProjectDoc body;
  body.name = name;
  doc.body = json::to_json(body);
  return doc;
}

}  // namespace montaro::checkout::testing
