/*
 * Gathers the notes added to one clip into a single pending record, kept with the AppState behind
 * a lock, and turns it into one activity entry. Counting notes of another clip first writes out
 * the old record, then starts a new one. Writing takes the record out under the lock and logs
 * after releasing it.
 */
#include "app/review/review_activity.hpp"

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "base/guarded.hpp"

namespace montaro::review {
namespace {

struct PendingActivity {
  std::uint64_t count = 0;
  std::optional<std::string> clip_name;  // none: nothing is pending
  std::int64_t workspace = 0;
  std::optional<std::string> project;
};

struct PendingReviewActivity {
  base::Guarded<PendingActivity> pending{"pending review activity"};
};

base::Guarded<PendingActivity>& pending_activity(core::AppState& state) {
  return state.services().layer_state.get<PendingReviewActivity>().pending;
}

}  // namespace

void log_review_activity(core::AppState& state) {
  PendingActivity taken;
  {
    auto pending = pending_activity(state).lock();
    // A moved-from optional still holds a value, so the record must be reset, or the same notes
    // would be counted again.
    taken = std::move(*pending);
    *pending = PendingActivity{};
  }
  if (taken.count == 0 || !taken.clip_name) return;
  const std::string text = "Added " + std::to_string(taken.count) + " review " +
                           (taken.count == 1 ? "note" : "notes") + " to " + *taken.clip_name;
  core::log_activity(state, "noted", text, taken.workspace, taken.project);
}

void count_review_activity(core::AppState& state, std::uint64_t added, const std::string& clip_name,
                           std::int64_t workspace, const std::optional<std::string>& project) {
  if (added == 0) return;
  bool other_clip = false;
  {
    auto pending = pending_activity(state).lock();
    other_clip = pending->clip_name && *pending->clip_name != clip_name;
  }
  // Written outside the lock, which log_review_activity takes itself.
  if (other_clip) log_review_activity(state);
  auto pending = pending_activity(state).lock();
  // Two notes and then three on the same clip make 5; workspace and project are those of the
  // latest call.
  pending->count += added;
  pending->clip_name = clip_name;
  pending->workspace = workspace;
  pending->project = project;
}

}  // namespace montaro::review
