#pragma once
// The listing of one place of a workspace, the asset library, the artifacts or one project: every
// PC's announced files there merged with what this PC knows of them (copies here, thumbnails,
// owners, tags, install states), and every tag of the workspace with its count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/assets/asset_record.hpp"
#include "app/assets/tags_doc.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::assets {

// The tag logs of a workspace whose named device wrote them, by scope key; unreadable ones are
// left out.
std::map<std::string, std::vector<TagsDoc>> tags_docs_by_scope(
    const std::vector<server::Doc>& docs);

// Per tag, the number of files (by content) that carry it: most first, then by tag.
std::vector<TagCount> count_tags(const CurrentTags& tags);

// By name in full lower case, then by path, both as bytes; equal keys keep their order.
void sort_assets(std::vector<Asset>& assets);

// The listing of `project` (none: the asset library; "artifacts": the artifacts). Blocking: it
// asks the service and looks copies up. Another PC's missing thumbnails are asked for in the
// background. A failed request is worded by core::user_error.
base::Result<AssetListing> list_assets_core(core::App& app, core::AppState& state,
                                            std::int64_t workspace,
                                            const std::optional<std::string>& project);

}  // namespace montaro::assets
