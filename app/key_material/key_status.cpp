#include "app/key_material/key_status.hpp"

#include <utility>

namespace montaro::key_material {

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
  if (!status_) return false;
  status_->error.swap(error);
  return true;
}

}  // namespace montaro::key_material
