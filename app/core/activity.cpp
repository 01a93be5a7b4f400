#include "app/core/activity.hpp"

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::core {

void append_activity(AppState& state, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project) {
  {
    auto connection = state.lock_database();
    auto insert = connection->db.prepare(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return;
    (void)insert->bind(1, base::now_ms() / 1000);
    (void)insert->bind(2, kind);
    (void)insert->bind(3, base::redact_addresses(text));
    (void)insert->bind(4, workspace);
    (void)insert->bind(5, project);
    if (!insert->run()) return;
    (void)connection->db.exec(
        "DELETE FROM activity WHERE id NOT IN (SELECT id FROM activity ORDER BY id DESC LIMIT "
        "1000)");
  }
  (void)state.events().emit("activity-changed", "null");
}

}  // namespace montaro::core
