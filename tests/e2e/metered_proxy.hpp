#pragma once
// A TCP forwarder on 127.0.0.1 between a dialer and one serving port that lets at most a set
// number of bytes through toward the dialer, then holds the rest back: a fetch through it stops
// at a chosen point of its byte stream, whatever the timing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"

namespace montaro::test {

class MeteredProxy {
 public:
  static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

  explicit MeteredProxy(std::uint16_t target_port);
  ~MeteredProxy();
  MeteredProxy(const MeteredProxy&) = delete;
  MeteredProxy& operator=(const MeteredProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Drops every connection so far; from now on the dialers together get at most `budget` bytes.
  // Returns once the forwarding thread has taken it.
  void restart(std::uint64_t budget);
  // Bytes let through toward the dialers since the last restart.
  std::uint64_t delivered() const { return delivered_.load(); }
  // Readable once a dialer is connected and the budget is spent.
  int spent_fd() const { return spent_.get(); }

 private:
  void run();

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  base::UniqueFd listener_;
  base::UniqueFd wake_;   // eventfd: a restart or the end is waiting
  base::UniqueFd spent_;  // eventfd, see spent_fd()
  std::atomic<std::uint64_t> delivered_{0};

  std::mutex mutex_;
  std::condition_variable taken_;
  std::uint64_t next_budget_ = unlimited;
  std::uint64_t asked_ = 0;  // restarts asked for
  std::uint64_t done_ = 0;   // restarts taken by the thread
  bool stop_ = false;

  std::thread thread_;  // last: it uses everything above
};

}  // namespace montaro::test
