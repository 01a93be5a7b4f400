/*
 * Copies folders and file paths out of the share table into a list sorted by share id, so the
 * result doesn't depend on the map's own order.
 */
#include "app/shares/published_paths.hpp"

#include <algorithm>

namespace montaro::shares {

std::vector<PublishedPaths> published_path_sets(const core::ShareTable::Map& table) {
  // Pointers, so sorting copies no entries; they stay valid while the table is unchanged.
  std::vector<const core::ShareTable::Map::value_type*> by_id;
  by_id.reserve(table.size());
  for (const auto& item : table) by_id.push_back(&item);
  std::sort(by_id.begin(), by_id.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<PublishedPaths> sets;
  sets.reserve(by_id.size());
  for (const auto* item : by_id) {
    PublishedPaths set{item->second.folder, {}};
    if (const auto& snapshot = item->second.snapshot) {
      for (const auto& file : snapshot->files) set.paths.insert(file.path);
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace montaro::shares
