/*
 * Turns entries of the share table into plain rows for display, one per share, by copying the
 * entry's state and working out the rest: totals, ticket, age of the last publish, and whether the
 * folder is there now.
 */
#include "app/shares/share_view.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/transfer_engine.hpp"

namespace montaro::shares {

ShareView share_view_of(std::int64_t share_id, const core::ShareEntry& entry,
                        const engine::TransferEngine* engine, bool signed_in,
                        std::chrono::steady_clock::time_point now) {
  ShareView row;
  row.id = share_id;
  row.folder = entry.folder;
  row.workspace_id = entry.workspace_id;
  row.project = entry.project;
  row.auto_share = entry.auto_share;
  row.status = entry.status;
  // A snapshot alone isn't enough: until the entry is also marked published, the row keeps its
  // default counts and no ticket.
  if (entry.published && entry.snapshot) {
    const engine::blobs::Snapshot& snapshot = *entry.snapshot;
    row.files = snapshot.files.size();
    for (const auto& file : snapshot.files) row.bytes += file.size;
    row.pending = snapshot.pending;
    // Without an engine the counts are still filled in; only the ticket is left out.
    if (engine) {
      if (auto ticket = engine::ticket_for_root(*engine, snapshot.root)) row.ticket = std::move(*ticket);
    }
    row.last_hashed_files = snapshot.stats.hashed_files;
    row.last_reused_files = snapshot.stats.reused_files;
    row.last_millis = snapshot.stats.millis;
  }
  if (entry.last_publish) {
    // Whole seconds, cut toward zero: 1999 ms gives 1. A publish later than `now` gives 0, since a
    // negative count would wrap to a huge unsigned number.
    auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - *entry.last_publish).count();
    row.published_ago_secs = ago > 0 ? static_cast<std::uint64_t>(ago) : 0;
  }
  row.announced = entry.workspace_id && signed_in && !entry.announce_error && entry.announced_root;
  row.error = entry.error;
  row.announce_error = entry.announce_error;
  std::error_code ec;
  // Asks the disk on every call. With `ec` a failed lookup doesn't throw but counts as missing.
  row.missing = !std::filesystem::is_directory(entry.folder, ec);
  return row;
}

std::vector<ShareView> share_views(const core::ShareTable::Map& table,
                                   const engine::TransferEngine* engine, bool signed_in,
                                   std::chrono::steady_clock::time_point now) {
  std::vector<ShareView> rows;
  rows.reserve(table.size());
  for (const auto& [id, entry] : table) rows.push_back(share_view_of(id, entry, engine, signed_in, now));
  // Ids are the table's keys, so no two rows tie.
  std::sort(rows.begin(), rows.end(), [](const ShareView& a, const ShareView& b) { return a.id < b.id; });
  return rows;
}

}  // namespace montaro::shares
