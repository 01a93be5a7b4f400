/*
 * Converts a snapshot to its stored JSON text and back.
 */
#include "app/shares/stored_snapshot.hpp"

#include "app/shares/detail/json_object.hpp"

namespace montaro::shares {

std::string stored_snapshot_text(const engine::blobs::Snapshot& snapshot) {
  return json::to_json(snapshot);
}

std::optional<engine::blobs::Snapshot> parse_stored_snapshot(std::string_view text) {
  auto read = detail::read_object<engine::blobs::Snapshot>(text);
  // The reader's reason is dropped here; callers learn only that no snapshot could be read.
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace montaro::shares
