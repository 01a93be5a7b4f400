#pragma once
// Runs a few pieces of blocking work side by side from a blocking thread: each extra piece is
// offered to the pool while the caller runs the first, and the call returns once all are done.
// A piece that no pool thread has taken yet by the time the caller gets to it is run by the
// caller itself, so waiting never needs a free pool thread: a busy or stopped pool only makes
// the work serial, never stuck. The pieces must not throw.

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace montaro::base {

namespace detail {

// One offered piece: whoever flips `taken` first runs it.
struct OfferedWork {
  std::function<void()>* work = nullptr;  // the caller's, alive until `done` or taken back
  std::atomic<bool> taken{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void run_here() {
    (*work)();
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
};

}  // namespace detail

inline void run_together(boost::asio::thread_pool& pool, const std::function<void()>& first,
                         std::span<std::function<void()>> others) {
  std::vector<std::shared_ptr<detail::OfferedWork>> offered(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (!others[i]) continue;
    auto piece = std::make_shared<detail::OfferedWork>();
    piece->work = &others[i];
    offered[i] = piece;
    boost::asio::post(pool, [piece] {
      if (!piece->taken.exchange(true)) piece->run_here();
    });
  }
  if (first) first();
  for (auto& piece : offered) {
    if (!piece) continue;
    if (!piece->taken.exchange(true)) {
      (*piece->work)();
      continue;
    }
    std::unique_lock lock(piece->mutex);
    piece->cv.wait(lock, [&] { return piece->done; });
  }
}

template <std::size_t N>
void run_together(boost::asio::thread_pool& pool, const std::function<void()>& first,
                  std::array<std::function<void()>, N>& others) {
  run_together(pool, first, std::span<std::function<void()>>(others));
}

}  // namespace montaro::base
