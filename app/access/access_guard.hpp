#pragma once
// The access guard: keeps the transfer engine's allowed devices of every share in step with who
// may download it in the share's workspace, names the members' devices for the sends view, and
// writes the engine's refusals into the activity log. One sync at start, on every
// "access-changed", when refusals wait, and at the latest every 20 seconds.
//
// A device counts only when this PC's end-to-end trust vouches for it: the service listing a
// device under a member is not enough (see app/keys/endpoint_claims.hpp).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/access/perm_model.hpp"
#include "app/access/perm_queries.hpp"
#include "app/runtime/timers.hpp"
#include "app/server/records.hpp"
#include "base/clock.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::access {

// An endpoint id no real device has: never admitted, never named.
inline constexpr std::string_view k_excluded_device_id =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline constexpr std::chrono::seconds k_sync_at_latest{20};
inline constexpr std::chrono::seconds k_wake_wait{2};
inline constexpr std::size_t k_wake_queue = 4;

// Refusal entries: one per peer and kind an hour, and no more than twenty an hour in all, so that
// a peer knocking again and again, or a stream of made-up ones, can't push the rest of the history
// out of the activity log.
inline constexpr std::int64_t k_refusal_window_seconds = 3600;
inline constexpr std::int64_t k_refusals_per_window = 20;

// What a sync knows of one workspace when it decides who may download a share of it.
struct WorkspaceRecord {
  std::vector<server::Member> members;
  server::AccessList access;
  server::UserId person;  // this PC's person among them
  bool owner = false;     // whether that person is an owner
  PermModel model;        // of `access`
  ParentMap parents;      // of `access`
};

WorkspaceRecord workspace_record(std::vector<server::Member> members, server::AccessList access,
                                 PcPerson person);

// Whether `member` may download a share whose scope key is `scope`. On a PC whose person is an
// editor only the service's downloaders of exactly that scope, the person's own devices and the
// owners'; on an owner's PC the Download bit of the member's effective permissions.
bool may_download(const WorkspaceRecord& workspace, const server::Member& member,
                  std::string_view scope);

// One complete sync: the shares are copied in a job of the share table, and the rest (service
// requests) runs on the blocking pool; never fails.
boost::asio::awaitable<void> sync_engine_access(core::App& app);

struct GuardOptions {
  runtime::Timers* timers = nullptr;  // none: the application's
  const base::Clock* clock = &base::system_clock();
  std::function<void(core::AppState&)> sync;  // blocking; none: `sync_engine_access`
};

// Starts the guard on a strand of its own and returns; it runs until the runtime stops.
void access_guard_task(core::App& app, GuardOptions options = {});

}  // namespace montaro::access
