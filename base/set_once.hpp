#pragma once
// A cell that goes from empty to filled at most once and is then never emptied. Readers take no
// lock: they get the value or nothing at once.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace montaro::base {

template <class T>
class SetOnce {
 public:
  // False, and the cell unchanged, when it was already filled.
  bool set(T value) {
    std::lock_guard lock(writer_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    return true;
  }

  // The value is never changed once published, so readers may copy it without a lock.
  std::optional<T> get() const {
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    return value_;
  }

  bool is_set() const { return filled_.load(std::memory_order_acquire); }

 private:
  std::mutex writer_;  // only between writers
  std::atomic<bool> filled_{false};
  std::optional<T> value_;
};

}  // namespace montaro::base
