#pragma once
// Which files each of this PC's shares has published, for asking whether a local file belongs
// to a share.

#include <set>
#include <string>
#include <vector>

#include "app/core/share_table.hpp"

namespace montaro::shares {

struct PublishedPaths {
  std::string folder;
  std::set<std::string> paths;  // the snapshot's file paths as published; empty without one
};

// One per entry, by share id; the caller holds the table. A snapshot loaded at start-up counts
// before its first publish of the run.
std::vector<PublishedPaths> published_path_sets(const core::ShareTable::Map& table);

}  // namespace montaro::shares
