#pragma once
// The presses of the flag buttons' keys on their way to the link loop: an unbounded first-in
// first-out queue of 0-based button positions. Any thread sends; one receiver takes them in order
// and is told when one arrives.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/obs/obs_state.hpp"

namespace montaro::obs {

class KeyPressChannel {
 public:
  void send(std::uint32_t position);
  std::optional<std::uint32_t> try_take();
  bool empty() const;
  // Called after each send, on the sending thread and outside the channel's lock; it must only
  // hand the news on. Replaces the previous listener.
  void on_ready(std::function<void()> listener);

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint32_t> presses_;
  std::function<void()> listener_;
};

// The sending end; it keeps the channel alive.
KeyPressSender key_press_sender(std::shared_ptr<KeyPressChannel> channel);

}  // namespace montaro::obs
