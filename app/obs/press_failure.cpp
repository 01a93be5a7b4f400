#include "app/obs/press_failure.hpp"

#include <optional>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "base/clock.hpp"

namespace montaro::obs {
namespace {

bool logged_lately(core::AppState& state, const std::string& text) {
  const std::int64_t since =
      base::unix_seconds(state.services().clock) - k_press_failure_window_seconds;
  auto connection = state.lock_database();
  auto query = connection->db.query(
      "SELECT 1 FROM activity WHERE kind = 'flag' AND text = ?1 AND at >= ?2 LIMIT 1", text, since);
  if (!query) return false;
  auto row = query->step();
  // Unsure is better logged than lost.
  return row && *row;
}

}  // namespace

void log_press_failure(core::AppState& state, const std::string& text) {
  // The check and the write are two holds of the lock; two presses at the same instant may both
  // write, which a flood can't exploit.
  if (logged_lately(state, text)) return;
  core::log_activity(state, "flag", text, std::nullopt, std::nullopt);
}

}  // namespace montaro::obs
