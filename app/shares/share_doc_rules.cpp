/*
 * Walks the documents once and collects a folder name for each one that another device wrote in
 * the given scopes, keeping order and duplicates.
 */
#include "app/shares/share_doc_rules.hpp"

#include <algorithm>

#include "app/documents/documents.hpp"
#include "app/shares/announcement.hpp"

namespace montaro::shares {

std::vector<std::string> foreign_share_folders(const std::vector<server::Doc>& docs,
                                               const std::vector<std::string>& scopes,
                                               server::DeviceId this_device) {
  std::vector<std::string> folders;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(documents::k_share_doc_prefix) || !doc.scope || doc.device_id == this_device) continue;
    // The scope is set here, since the line above skips documents without one.
    if (std::find(scopes.begin(), scopes.end(), *doc.scope) == scopes.end()) continue;
    auto announcement = parse_share_announcement(doc.body);
    folders.push_back(announcement ? announcement->folder_name : doc.id);
  }
  return folders;
}

}  // namespace montaro::shares
