#pragma once
// One listed file made from its catalog entry and what this PC knows of it, the same way for the
// files of the listed shares and for the files a project's Resolve projects use from elsewhere.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/assets/asset_record.hpp"
#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"

namespace montaro::assets {

// The share a listed file belongs to, and what decides its copy here and its owner.
struct AssetShare {
  const std::string& doc_id;
  const shares::ShareAnnouncement& announcement;
  const std::vector<std::filesystem::path>& folders;  // this PC's folders of the share
  bool mine = false;
  const std::string& owner_email;
};

// The file's Asset; `tags` are its current tags (none: untagged). Blocking: one metadata call per
// folder and one for the thumbnail. `artifact` and `usedBy` are left for the caller.
Asset asset_of(const AssetShare& share, const shares::CatalogItem& entry,
               const std::filesystem::path& thumb_folder, const std::set<std::string>* tags);

// The user e-mail of the first member with a device of that id; empty when none has.
std::string owner_email_of(const std::vector<server::Member>& members, std::int64_t device_id);

}  // namespace montaro::assets
