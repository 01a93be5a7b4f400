#pragma once
// The access guard: keeps the transfer engine's allowed devices of every share in step with the
// members of the share's workspace, names the members' devices for the sends view, and writes the
// engine's refusals into the activity log. One sync at start, on every "access-changed", when
// refusals wait, and at the latest every 20 seconds.
//
// For now every device of every member of a share's workspace may download it; `may_download` is
// where the Download permission of the member's role will decide.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "base/clock.hpp"

namespace montaro::core {
class App;
class AppState;
class Timers;
}  // namespace montaro::core

namespace montaro::access {

// An endpoint id no real device has: never admitted, never named.
inline constexpr std::string_view k_excluded_device_id =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline constexpr std::chrono::seconds k_sync_at_latest{20};
inline constexpr std::chrono::seconds k_wake_wait{2};
inline constexpr std::size_t k_wake_queue = 4;

// What a sync knows of one workspace when it decides who may download a share of it.
struct WorkspaceMembers {
  std::vector<server::Member> members;
  server::UserId person;  // this PC's person among them
};

// Whether `member` may download a share whose scope key is `scope`.
bool may_download(const WorkspaceMembers& workspace, const server::Member& member,
                  std::string_view scope);

// One complete sync. Blocks (service requests), so it runs on the blocking pool; never fails.
void sync_engine_access(core::App& app);
void sync_engine_access(core::AppState& state);

struct GuardOptions {
  core::Timers* timers = nullptr;  // none: the application's
  const base::Clock* clock = &base::system_clock();
  std::function<void(core::AppState&)> sync;  // none: `sync_engine_access`
};

// Starts the guard on a strand of its own and returns; it runs until the runtime stops.
void access_guard_task(core::App& app, GuardOptions options = {});

}  // namespace montaro::access
