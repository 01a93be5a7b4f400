#pragma once
// Time as the core sees it; tests hand in a clock they move by hand.

#include <chrono>
#include <cstdint>

namespace montaro::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
};

// The one real clock of the process.
const Clock& system_clock();

// Seconds and milliseconds of the clock's time since 1970-01-01 00:00 UTC, truncated; 0 for a
// clock set before 1970. The forms the database, documents and reports keep times in.
std::int64_t unix_seconds(const Clock& clock);
std::int64_t unix_ms(const Clock& clock);

// unix_ms of the real clock, where only the real time will do: a time compared with files'
// modification times, a seed that must differ across runs, tests that compare with it.
std::int64_t now_ms();

class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
  std::chrono::system_clock::time_point system_now() const override { return system_; }
  void advance(std::chrono::nanoseconds by) {
    steady_ += by;
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }
  void set_system(std::chrono::system_clock::time_point t) { system_ = t; }

 private:
  std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point system_{std::chrono::seconds(1'800'000'000)};
};

}  // namespace montaro::base
