/*
 * Gives the handling of downloads its time, announcements and activity entries. The two calls go
 * to the function set in PullHooks, or to the program's own when it is empty, so callers need no
 * such check.
 */
#include "app/pulls/pull_hooks.hpp"

#include "app/core/activity.hpp"
#include "app/places/places.hpp"
#include "app/shares/fetch_announcement.hpp"

namespace montaro::pulls {

// The clock pointer is used unchecked, so whoever replaces the default must not leave it null.
std::int64_t unix_now(const PullTiming& timing) { return base::unix_seconds(*timing.clock); }

base::Result<std::optional<shares::ShareAnnouncement>> read_announcement(
    const PullHooks& hooks, core::AppState& state, std::int64_t workspace,
    std::string_view doc_id) {
  if (hooks.announcement) return hooks.announcement(state, workspace, doc_id);
  return shares::fetch_announcement(state, workspace, doc_id);
}

void write_activity(const PullHooks& hooks, core::AppState& state, const std::string& kind,
                    const std::string& text, std::optional<std::int64_t> workspace,
                    std::optional<std::string> project) {
  if (hooks.log_activity) {
    hooks.log_activity(state, kind, text, workspace, std::move(project));
    return;
  }
  core::log_activity(state, kind, text, workspace, std::move(project));
}

}  // namespace montaro::pulls
