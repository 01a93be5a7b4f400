#pragma once
// Which shares the publish loop takes in a sweep: a share new in the table (or marked dirty), one
// whose folder has been quiet for 5 seconds after a change, one whose snapshot lists pending
// files 20 seconds after its last attempt, and any share 600 seconds after its last attempt.

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/core/share_table.hpp"

namespace montaro::shares {

// The tests in that order; elapsed times in whole seconds, a time in the future counting as 0.
// Locks the entry's watch state; the caller holds the share table.
bool is_due(const core::ShareEntry& entry, std::chrono::steady_clock::time_point now);

// The due entries' ids in the table's own order; one being published is not due again until that
// publish has ended.
std::vector<std::int64_t> due_shares(const core::ShareTable::Map& entries,
                                     std::chrono::steady_clock::time_point now);

}  // namespace montaro::shares
