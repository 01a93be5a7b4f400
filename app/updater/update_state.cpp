/*
 * Holds the time of the latest check and the update it found, each behind its own lock, and wakes
 * the checker when an early check is due.
 */
#include "app/updater/update_state.hpp"

#include <utility>

namespace montaro::updater {

void UpdateState::check_began(TimePoint now) {
  std::lock_guard hold(check_mutex_);
  last_update_check_ = now;
}

void UpdateState::ask_early_check(TimePoint now) {
  bool wake = false;
  {
    std::lock_guard hold(check_mutex_);
    // With a check begun at 100 s, asking at 159 s or at 90 s does nothing, and asking at 160 s
    // wakes.
    wake = !last_update_check_ ||
           (now >= *last_update_check_ && now - *last_update_check_ >= k_early_check_after);
  }
  if (wake) wake_->wake();
}

bool UpdateState::replace_known(std::optional<UpdateInfo> found) {
  std::lock_guard hold(known_mutex_);
  // The versions are compared only when both sides hold a value, because the first test has
  // already settled the mixed cases.
  const bool changed = found.has_value() != known_update_.has_value() ||
                       (found && found->version != known_update_->version);
  known_update_ = std::move(found);
  return changed;
}

std::optional<UpdateInfo> UpdateState::known() const {
  std::lock_guard hold(known_mutex_);
  return known_update_;
}

UpdateState& update_state() {
  // Never destroyed: the checker may still run while the process ends.
  static UpdateState* const state = new UpdateState;
  return *state;
}

}  // namespace montaro::updater
