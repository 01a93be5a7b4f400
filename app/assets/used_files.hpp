#pragma once
// The files a project's Resolve projects use from outside the project: music, logos, LUTs or
// footage of the asset library, the artifacts or another project, found by reading the media
// paths of the project's .drp files on this PC and matching them against where every shared
// folder of the workspace lies on its PC.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/assets/asset_record.hpp"
#include "app/assets/tags_doc.hpp"
#include "app/server/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::assets {

// The media paths of one .drp's content, sorted; empty when it can't be read or doesn't parse.
// Kept for the program's run by the content's key (its SHA-256, else its BLAKE3), so each
// content is read at most once; on a miss `file` is read (no link followed).
std::vector<std::string> drp_media_paths_cached(const std::string& key,
                                                const std::filesystem::path& file);

// The Assets, each with `usedBy`, of the files that the .drp files of `project` found on this PC
// use from shares announced for another place; each file once, in .drp then media path order.
// Blocking: it reads .drp files and looks copies up.
std::vector<Asset> used_files(core::AppState& state, std::int64_t workspace,
                              const std::string& project, const std::vector<server::Doc>& docs,
                              const std::vector<server::Member>& members,
                              const CurrentTags& workspace_tags,
                              const std::filesystem::path& thumb_folder);

}  // namespace montaro::assets
