#pragma once
// The form a share's last snapshot is kept in, in the `snapshot` column of `shares`: compact
// JSON with every member of every record written in declaration order.

#include <optional>
#include <string>
#include <string_view>

#include "engine/blobs/snapshot.hpp"

namespace montaro::shares {

std::string stored_snapshot_text(const engine::blobs::Snapshot& snapshot);

// None for a text that is not one snapshot object: a missing or repeated member, a wrong type,
// a null, text after it. Its files are taken as stored, unchecked.
std::optional<engine::blobs::Snapshot> parse_stored_snapshot(std::string_view text);

}  // namespace montaro::shares
