#include "app/storage/pending_offload.hpp"

namespace montaro::storage {

void PendingOffloadSlot::replace(PendingOffload pending) { *value_.lock() = std::move(pending); }

std::optional<PendingOffload> PendingOffloadSlot::take(const std::string& nonce,
                                                       std::chrono::steady_clock::time_point now) {
  std::optional<PendingOffload> taken = std::exchange(*value_.lock(), std::nullopt);
  if (!taken || taken->nonce != nonce) return std::nullopt;
  // A monotonic clock never runs back; an instant before the finish counts as in time.
  if (now - taken->finished_at >= k_pending_offload_life) return std::nullopt;
  return taken;
}

PendingOffloadSlot& pending_offload() {
  static PendingOffloadSlot slot;
  return slot;
}

}  // namespace montaro::storage
