#pragma once
// The records of the asset listing as the page reads them: one file of one shared folder, a tag
// with the number of files that carry it, and the whole reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/assets/artifacts/artifact_info.hpp"
#include "json/records.hpp"

namespace montaro::assets {

struct Asset {
  std::string doc_id;
  std::string folder_name;
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  std::string blake3;
  std::string kind;
  std::vector<std::string> tags;  // the automatic tag first
  bool here = false;
  bool thumb = false;
  bool mine = false;
  std::string owner_email;                      // empty when no member has the sharing PC
  std::optional<artifacts::Artifact> artifact;  // only in the artifacts listing
  std::optional<std::string> auto_tag;
  std::optional<std::string> used_by;  // the .drp that uses a file from outside the project
  bool operator==(const Asset&) const = default;
};
constexpr auto json_record(const Asset*) {
  return json::record<Asset>(
      "Asset", json::field("docId", &Asset::doc_id), json::field("folderName", &Asset::folder_name),
      json::field("path", &Asset::path), json::field("name", &Asset::name),
      json::field("size", &Asset::size), json::field("modifiedMs", &Asset::modified_ms),
      json::field("blake3", &Asset::blake3), json::field("kind", &Asset::kind),
      json::field("tags", &Asset::tags), json::field("here", &Asset::here),
      json::field("thumb", &Asset::thumb), json::field("mine", &Asset::mine),
      json::field("ownerEmail", &Asset::owner_email),
      json::field("artifact", &Asset::artifact).skip_if_none(),
      json::field("autoTag", &Asset::auto_tag).skip_if_none(),
      json::field("usedBy", &Asset::used_by).skip_if_none());
}

struct TagCount {
  std::string tag;
  std::uint64_t n = 0;
  bool operator==(const TagCount&) const = default;
};
constexpr auto json_record(const TagCount*) {
  return json::record<TagCount>("TagCount", json::field("tag", &TagCount::tag),
                                json::field("n", &TagCount::n));
}

struct AssetListing {
  std::vector<Asset> assets;
  std::vector<TagCount> all_tags;
  bool resolve_stand_in = false;
};
constexpr auto json_record(const AssetListing*) {
  using L = AssetListing;
  return json::record<L>("AssetListing", json::field("assets", &L::assets),
                         json::field("allTags", &L::all_tags),
                         json::field("resolveStandIn", &L::resolve_stand_in));
}

}  // namespace montaro::assets
