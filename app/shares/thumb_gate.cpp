/*
 * Keeps two records per document id: in_flight lasts from start to end, while last_fetch outlives
 * the end, so a quick failure does not shorten the pause.
 */
#include "app/shares/thumb_gate.hpp"

namespace montaro::shares {

bool begin_thumb_fetch(core::ThumbState& state, const std::string& doc_id,
                       std::chrono::steady_clock::time_point now) {
  if (state.in_flight.contains(doc_id)) return false;
  // Fractions are cut off: 59.9 seconds count as 59 and are refused, 60.0 pass.
  if (auto it = state.last_fetch.find(doc_id); it != state.last_fetch.end()) {
    // Whole seconds, as the pause is counted.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < k_thumb_fetch_pause)
      return false;
  }
  state.in_flight.insert(doc_id);
  state.last_fetch[doc_id] = now;
  return true;
}

void end_thumb_fetch(core::ThumbState& state, const std::string& doc_id) {
  state.in_flight.erase(doc_id);
}

}  // namespace montaro::shares
