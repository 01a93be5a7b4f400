#pragma once
// Selections over what other parts hold about shares: the served requests of one send, and the
// other PCs' shared folders that a move of projects to another workspace would leave behind.

#include <string>
#include <vector>

#include "app/server/records.hpp"
#include "engine/node_access.hpp"

namespace montaro::shares {

// The entries, in order, asked by `node` for a hash that is a key of `files`; texts compared
// exactly.
template <class FileMap>
std::vector<engine::RequestRecord> requests_for_share(
    const std::vector<engine::RequestRecord>& entries, const std::string& node,
    const FileMap& files) {
  std::vector<engine::RequestRecord> out;
  for (const engine::RequestRecord& entry : entries) {
    if (entry.node == node && files.contains(entry.hash)) out.push_back(entry);
  }
  return out;
}

// For each "share:" document with one of the scopes, written by another PC than this one: the
// announcement's folder name, or the document id when its body doesn't read.
std::vector<std::string> foreign_share_folders(const std::vector<server::Doc>& docs,
                                               const std::vector<std::string>& scopes,
                                               server::DeviceId this_device);

}  // namespace montaro::shares
