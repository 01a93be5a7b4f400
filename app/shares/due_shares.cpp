/*
 * Decides which shares a sweep should publish by testing each entry against one given time, so
 * that all entries are judged at the same moment.
 */
#include "app/shares/due_shares.hpp"

#include <mutex>

namespace montaro::shares {

namespace {

std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point then,
                                 std::chrono::steady_clock::time_point now) {
  if (then >= now) return 0;
  // The cast cuts fractions off: 4.9 seconds count as 4 and miss the limit of 5.
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

bool is_due(const core::ShareEntry& entry, std::chrono::steady_clock::time_point now) {
  // Returning here is also what lets the code below dereference last_publish.
  if (!entry.last_publish) return true;
  if (entry.watch) {
    std::lock_guard held(entry.watch->mutex);
    if (entry.watch->changed && whole_seconds_since(entry.watch->changed_at, now) >= 5) return true;
  }
  const std::int64_t since_attempt = whole_seconds_since(*entry.last_publish, now);
  // A snapshot without pending files falls through to the 600 second rule.
  if (entry.snapshot && !entry.snapshot->pending.empty() && since_attempt >= 20) return true;
  return since_attempt >= 600;
}

std::vector<std::int64_t> due_shares(const core::ShareTable::Map& entries,
                                     std::chrono::steady_clock::time_point now) {
  std::vector<std::int64_t> due;
  for (const auto& [id, entry] : entries) {
    if (!entry.publishing && is_due(entry, now)) due.push_back(id);
  }
  return due;
}

}  // namespace montaro::shares
