/*
 * Writes a publish result in two independent steps: the share's row first, then the file versions
 * in a transaction of their own. A failure in the second step therefore leaves the stored snapshot
 * in place.
 */
#include "app/shares/record_publish.hpp"

#include "app/shares/stored_snapshot.hpp"
#include "base/try.hpp"

namespace montaro::shares {

namespace {

// A file seen again with the same hash keeps `first_seen` and only moves `last_seen`. If its
// content changes from hash A to B, B gets a new row and A's `last_seen` stays at the last publish
// that held it.
base::Status store_versions(sqlite::Db& db, std::int64_t share_id,
                            const engine::blobs::Snapshot& snapshot, std::int64_t now) {
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(db));
  MONTARO_TRY(
      auto insert,
      db.prepare(
          "INSERT INTO file_versions (share_id, path, blake3, size, modified_ms, first_seen, "
          "last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)\n"
          "             ON CONFLICT(share_id, path, blake3) DO UPDATE SET last_seen = "
          "excluded.last_seen"));
  for (const auto& file : snapshot.files) {
    // The one prepared statement serves all files, so it is reset before each new binding.
    insert.reset();
    auto bound =
        insert.bind_all(share_id, file.path, file.blake3, static_cast<std::int64_t>(file.size),
                        static_cast<std::int64_t>(file.modified_ms), now);
    if (!bound) return bound;
    if (auto ran = insert.run(); !ran) return ran;
  }
  return transaction.commit();
}

}  // namespace

void record_publish(core::Database& connection, std::int64_t share_id,
                    const engine::blobs::Snapshot& snapshot, std::int64_t now) {
  (void)connection.db.run("UPDATE shares SET snapshot = ?2, published_at = ?3 WHERE id = ?1",
                          share_id, stored_snapshot_text(snapshot), now);
  // The transaction's destructor rolls back whatever a failure left.
  (void)store_versions(connection.db, share_id, snapshot, now);
}

}  // namespace montaro::shares
