#pragma once
// Publishing this PC's activity: the newest 100 rows of a workspace, one sealed document per
// place, so the other members' PCs can show them. Runs after every logged entry that has a
// workspace, one run at a time on the activity strand (activity_jobs.hpp).

#include <cstdint>

namespace montaro::core {
class AppState;
}  // namespace montaro::core

namespace montaro::workspace {

// One publishing run for the workspace; blocks on service requests, so it runs as a job on the
// activity strand, which is on the blocking pool. Signed out or without a device id it does nothing; every failure ends inside it, and a
// signed-out answer forgets the session and ends the run before the older document is deleted.
void publish_activity(core::AppState& state, std::int64_t workspace);

}  // namespace montaro::workspace
