/*
 * Keeps the last key upkeep round's result and the wake-up for the next round, each behind its own
 * mutex and each with one instance for the whole process.
 */
#include "app/keys/key_status.hpp"

namespace montaro::keys {

std::optional<KeyStatus> KeyStatusSlot::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void KeyStatusSlot::replace(KeyStatus status) {
  // The old record is dropped after the lock is released.
  std::optional<KeyStatus> old(std::move(status));
  {
    std::lock_guard lock(mutex_);
    status_.swap(old);
  }
}

bool KeyStatusSlot::set_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // Without a record there is nothing to attach the error to, and none is made up for it.
  if (!status_) return false;
  status_->error.swap(error);
  return true;
}

KeyStatusSlot& last_key_status() {
  static KeyStatusSlot slot;
  return slot;
}

void WakeSignal::wake() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a wake-up can't slip in unseen between a waiter's check and its
    // sleep.
    stored_ = true;
  }
  changed_.notify_one();
}

bool WakeSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The flag is checked before sleeping, so a stored wake-up counts even with a timeout of 0, and
  // a spurious wake-up does not.
  const bool woken = changed_.wait_for(lock, timeout, [this] { return stored_; });
  stored_ = false;
  return woken;
}

WakeSignal& key_upkeep_signal() {
  static WakeSignal signal;
  return signal;
}

void wake_key_upkeep() { key_upkeep_signal().wake(); }

}  // namespace montaro::keys
