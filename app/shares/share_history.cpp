#include "app/shares/share_history.hpp"

#include <set>
#include <string>
#include <utility>

#include "app/core/app_state.hpp"
#include "base/try.hpp"

namespace montaro::shares {

base::Result<std::vector<FileVersionRow>> share_history(core::AppState& state,
                                                        std::int64_t share_id) {
  // (path, blake3) of every file offered now, compared byte for byte.
  std::set<std::pair<std::string, std::string>> offered;
  {
    core::ShareTable::Lock held = state.share_table().lock_blocking();
    if (auto found = held->find(share_id); found != held->end() && found->second.snapshot) {
      for (const engine::blobs::FileEntry& file : found->second.snapshot->files) {
        offered.emplace(file.path, file.blake3);
      }
    }
  }
  std::vector<base::Result<FileVersionRow>> read;
  {
    auto connection = state.lock_database();
    MONTARO_TRY(auto query, connection->db.query(k_share_history_query, share_id));
    read = history_rows(query);
  }
  std::vector<FileVersionRow> rows;
  rows.reserve(read.size());
  for (auto& row : read) {
    if (!row) return base::fail(std::move(row).error());
    row->current = offered.contains({row->path, row->blake3});
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace montaro::shares
