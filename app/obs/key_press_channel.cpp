/*
 * Queues button positions under a mutex and tells the listener after each one is stored, so a
 * receiver that then calls try_take finds it unless it was already taken.
 */
#include "app/obs/key_press_channel.hpp"

#include <utility>

namespace montaro::obs {

void KeyPressChannel::send(std::uint32_t position) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    presses_.push_back(position);
    // Copied here and called once the lock is gone: a listener that called try_take under it would
    // deadlock.
    listener = listener_;
  }
  if (listener) listener();
}

std::optional<std::uint32_t> KeyPressChannel::try_take() {
  std::lock_guard lock(mutex_);
  if (presses_.empty()) return std::nullopt;
  const std::uint32_t position = presses_.front();
  presses_.pop_front();
  return position;
}

bool KeyPressChannel::empty() const {
  std::lock_guard lock(mutex_);
  return presses_.empty();
}

void KeyPressChannel::on_ready(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

KeyPressSender key_press_sender(std::shared_ptr<KeyPressChannel> channel) {
  return [channel = std::move(channel)](std::uint32_t position) { channel->send(position); };
}

}  // namespace montaro::obs
