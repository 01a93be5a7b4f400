#pragma once
// A bounded, closable channel, and a one-shot answer slot, between threads and coroutines alike:
// each end may block its thread or wait asynchronously (with a completion token such as
// `boost::asio::use_awaitable`, completing on the waiter's own executor, never inline). Senders
// wait while the channel is full, receivers while it is empty; once closed, sends fail and
// receivers drain what is left, then get nothing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/resume_on.hpp"

namespace montaro::engine::net {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the channel was closed before the value could be put in.
  bool send(T value) {
    std::vector<std::function<void()>> wake;
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [&] { return closed_ || has_room(); });
      if (closed_) return false;
      put(std::move(value), wake);
    }
    for (auto& w : wake) w();
    return true;
  }

  // Empty once the channel is closed and drained.
  std::optional<T> receive() {
    std::vector<std::function<void()>> wake;
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return std::nullopt;
      value = take(wake);
    }
    for (auto& w : wake) w();
    return value;
  }

  // Completes with true once the value is in, false when the channel was closed first.
  template <class Token>
  auto async_send(T value, Token&& token) {
    return base::async_park<bool>(
        std::forward<Token>(token),
        [this, value = std::move(value)](base::Resume<bool> resume) mutable {
          std::vector<std::function<void()>> wake;
          bool sent = false;
          {
            std::lock_guard lock(mutex_);
            if (!closed_ && (!has_room() || !parked_senders_.empty())) {
              parked_senders_.push_back({std::move(value), std::move(resume)});
              return;
            }
            if (!closed_) {
              put(std::move(value), wake);
              sent = true;
            }
          }
          for (auto& w : wake) w();
          resume(sent);
        });
  }

  // Completes with the next value, or with none once the channel is closed and drained.
  template <class Token>
  auto async_receive(Token&& token) {
    return base::async_park<std::optional<T>>(
        std::forward<Token>(token), [this](base::Resume<std::optional<T>> resume) {
          std::vector<std::function<void()>> wake;
          std::optional<T> value;
          {
            std::lock_guard lock(mutex_);
            if (items_.empty() && !closed_) {
              parked_receivers_.push_back(std::move(resume));
              return;
            }
            if (!items_.empty()) value = take(wake);
          }
          for (auto& w : wake) w();
          resume(std::move(value));
        });
  }

  void close() {
    std::deque<ParkedSender> senders;
    std::deque<base::Resume<std::optional<T>>> receivers;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      senders.swap(parked_senders_);
      receivers.swap(parked_receivers_);
      not_empty_.notify_all();
      not_full_.notify_all();
    }
    for (auto& s : senders) s.resume(false);
    // Receivers park only while nothing is queued, so there is nothing left for them.
    for (auto& r : receivers) r(std::nullopt);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  struct ParkedSender {
    T value;
    base::Resume<bool> resume;
  };

  bool has_room() const { return items_.size() < capacity_; }

  // Under the lock, with room and not closed: a parked receiver gets the value at once.
  void put(T value, std::vector<std::function<void()>>& wake) {
    if (!parked_receivers_.empty()) {
      auto resume = std::move(parked_receivers_.front());
      parked_receivers_.pop_front();
      wake.push_back([resume = std::move(resume), value = std::move(value)]() mutable { resume(std::move(value)); });
      return;
    }
    items_.push_back(std::move(value));
    not_empty_.notify_one();
  }

  // Under the lock, with something queued: the room it leaves goes to a parked sender first.
  T take(std::vector<std::function<void()>>& wake) {
    T value = std::move(items_.front());
    items_.pop_front();
    if (!parked_senders_.empty()) {
      ParkedSender sender = std::move(parked_senders_.front());
      parked_senders_.pop_front();
      items_.push_back(std::move(sender.value));
      wake.push_back([resume = std::move(sender.resume)] { resume(true); });
    } else {
      not_full_.notify_one();
    }
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  std::deque<ParkedSender> parked_senders_;
  std::deque<base::Resume<std::optional<T>>> parked_receivers_;
  bool closed_ = false;
};

// A one-shot answer slot: the asker waits for the value; a slot finished without one reads as none.
template <class T>
class Reply {
 public:
  // The first call decides the answer; later ones change nothing.
  void finish(std::optional<T> value) {
    std::vector<base::Resume<std::optional<T>>> parked;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      value_ = value;
      ready_.notify_all();
      parked.swap(parked_);
    }
    for (auto& p : parked) p(value);
  }

  void set(T value) { finish(std::move(value)); }

  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return finished_; });
    return value_;
  }

  // Completes with the value, or with none when the slot was finished without one.
  template <class Token>
  auto async_wait(Token&& token) {
    return base::async_park<std::optional<T>>(std::forward<Token>(token),
                                              [this](base::Resume<std::optional<T>> resume) {
                                                std::unique_lock lock(mutex_);
                                                if (!finished_) {
                                                  parked_.push_back(std::move(resume));
                                                  return;
                                                }
                                                std::optional<T> value = value_;
                                                lock.unlock();
                                                resume(std::move(value));
                                              });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool finished_ = false;
  std::optional<T> value_;
  std::vector<base::Resume<std::optional<T>>> parked_;
};

}  // namespace montaro::engine::net
