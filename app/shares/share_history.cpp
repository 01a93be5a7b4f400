/*
 * Takes the set of files a share offers now, then reads the stored versions and marks those still
 * in that set. The set is built inside a share table job and copied out, so the database work on
 * the blocking pool doesn't need the table. The database lock covers only the query; the marking
 * comes after it.
 */
#include "app/shares/share_history.hpp"

#include <set>
#include <string>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::shares {

boost::asio::awaitable<base::Result<std::vector<FileVersionRow>>> share_history(
    core::App& app, core::AppState& state, std::int64_t share_id) {
  // (path, blake3) of every file offered now, compared byte for byte.
  using Offered = std::set<std::pair<std::string, std::string>>;
  auto copy = [share_id](core::ShareTable::Map& entries) {
    Offered offered;
    if (auto found = entries.find(share_id); found != entries.end() && found->second.snapshot) {
      for (const engine::blobs::FileEntry& file : found->second.snapshot->files) {
        offered.emplace(file.path, file.blake3);
      }
    }
    return offered;
  };
  const Offered offered = co_await app.share_table().run(std::move(copy));
  auto read_rows = [&state, &offered, share_id]() -> base::Result<std::vector<FileVersionRow>> {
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
      // Path and hash must both match: when a file goes back to earlier content, the older version
      // is the current one.
      row->current = offered.contains({row->path, row->blake3});
      rows.push_back(std::move(*row));
    }
    return rows;
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), read_rows);
}

}  // namespace montaro::shares
