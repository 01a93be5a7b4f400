#pragma once
// What the update checks leave for the page, process-wide and never kept: when the latest check
// began, the update it found, and the checker's wake-up. Each value has a mutex of its own, held
// only to read or replace it, never both at once.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime/wake_signal.hpp"
#include "json/records.hpp"

namespace montaro::updater {

struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};
constexpr auto json_record(const UpdateInfo*) {
  using U = UpdateInfo;
  return json::record<U>("UpdateInfo", json::field("version", &U::version),
                         json::field("current", &U::current), json::field("notes", &U::notes));
}

// How long after a check began an early one may be asked for.
inline constexpr std::chrono::seconds k_early_check_after{60};

class UpdateState {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void check_began(TimePoint now);
  // Wakes the checker when no check has begun yet, or the latest began a minute or more ago; a
  // clock that reads earlier than that check does nothing.
  void ask_early_check(TimePoint now);
  // Replaces the found update in every case; true when the version changed (one side empty, or
  // two versions that differ), the notes and the current version aside.
  bool replace_known(std::optional<UpdateInfo> found);
  std::optional<UpdateInfo> known() const;

  // Remembers one wake-up while the checker doesn't wait.
  const std::shared_ptr<runtime::WakeSignal>& wake() const { return wake_; }

 private:
  mutable std::mutex check_mutex_;
  std::optional<TimePoint> last_update_check_;
  mutable std::mutex known_mutex_;
  std::optional<UpdateInfo> known_update_;
  const std::shared_ptr<runtime::WakeSignal> wake_ = std::make_shared<runtime::WakeSignal>();
};

// The process's own, made empty at the first use.
UpdateState& update_state();

}  // namespace montaro::updater
