/*
 * Remembers failed hashes in a set for lookup and a queue for age, changing both together.
 */
#include "app/core/thumb_memory.hpp"

namespace montaro::core {

void ThumbState::remember_failed(const std::string& hash) {
  // A repeat keeps its first place; queued twice, its older copy would later erase the hash from
  // the set too early.
  if (!failed_thumbs.insert(hash).second) return;
  failed_order.push_back(hash);
  if (failed_order.size() <= k_failed_limit) return;
  failed_thumbs.erase(failed_order.front());
  failed_order.pop_front();
}

}  // namespace montaro::core
