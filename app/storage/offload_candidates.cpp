/*
 * Finds the local copies an offload may consider and tells which of them their sharing device
 * confirmed. catalog_candidates compares a share's catalog with the disk by file type and size,
 * without reading contents. confirmed_candidates returns one flag per candidate in the same order,
 * so both lists must stay aligned.
 */
#include "app/storage/offload_candidates.hpp"

#include <sys/stat.h>

#include <string_view>

#include "app/storage/storage_doc_ids.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::storage {

std::vector<OffloadCandidate> catalog_candidates(const std::string& doc_id,
                                                 const std::filesystem::path& dest,
                                                 const std::vector<shares::CatalogItem>& catalog,
                                                 const std::set<std::string>& own,
                                                 const std::optional<std::set<AskedFile>>& files) {
  std::vector<OffloadCandidate> found;
  for (const shares::CatalogItem& entry : catalog) {
    if (own.contains(entry.path)) continue;
    // No set means no restriction, while an empty set excludes every entry.
    if (files && !files->contains(AskedFile{doc_id, entry.path})) continue;
    // This comes before the join, since a rooted or '..' path would lead outside dest.
    if (!engine::blobs::safe_relative_path(entry.path) || entry.sha256.empty()) continue;
    std::filesystem::path local = dest / entry.path;
    struct stat info {};
    // lstat does not follow a final symlink, so a link is skipped even if its target would match.
    if (::lstat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<std::uint64_t>(info.st_size) != entry.size) continue;
    found.push_back({doc_id, entry.path, entry.sha256, entry.size, std::move(local)});
  }
  return found;
}

std::vector<bool> confirmed_candidates(const std::vector<OffloadCandidate>& candidates,
                                       const std::map<std::string, ReadAnswer>& answers) {
  // The pairs each answering device confirmed of the shares its own id names.
  std::set<AskedFile> counted;
  for (const auto& [device, answer] : answers) {
    for (const AskedFile& pair : answer.confirmed) {
      const std::optional<server::DeviceId> sharer = share_doc_device(pair.doc_id);
      // A device can vouch only for its own shares.
      if (sharer && device_id_text(*sharer) == device) counted.insert(pair);
    }
  }
  std::map<AskedFile, std::set<std::string_view>> digests;
  for (const OffloadCandidate& c : candidates)
    digests[AskedFile{c.doc_id, c.path}].insert(c.sha256);
  std::vector<bool> confirmed;
  confirmed.reserve(candidates.size());
  for (const OffloadCandidate& c : candidates) {
    const AskedFile pair{c.doc_id, c.path};
    // Answers carry no digest, so a pair listed with two different ones is ambiguous and neither
    // candidate counts; exact repeats still do.
    confirmed.push_back(counted.contains(pair) && digests.at(pair).size() == 1);
  }
  return confirmed;
}

}  // namespace montaro::storage
