#pragma once
// A publish's result in the database: the snapshot in its share's row, and one file-version row
// per (share, path, BLAKE3) whose last_seen follows every publish that still holds it.

#include <cstdint>

#include "app/core/database.hpp"
#include "engine/blobs/snapshot.hpp"

namespace montaro::shares {

// The snapshot (compact JSON) and published_at on their own, then every file's version row in
// one transaction; `now` in unix seconds. A failure of either step is dropped, and a failed
// transaction rolls back only its own rows; the caller holds the database lock.
void record_publish(core::Database& connection, std::int64_t share_id,
                    const engine::blobs::Snapshot& snapshot, std::int64_t now);

}  // namespace montaro::shares
