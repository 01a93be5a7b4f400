#pragma once
// Taking a project, marking the holder's version as on its way back, and handing the project back
// or releasing it: the life of the lock document "lock:<project>".
//
// Each operation is a coroutine that does its service requests and database statements on the
// runtime's blocking pool and resumes on the caller's executor. Refusals carry a `LockError` and
// the sentence the page shows; service and database failures come back as they failed, for the
// command to word (`core::user_error`). `project`, `version` and texts are copied before the
// first wait; a `WorkspaceView` passed in must outlive the operation.
//
// The lock lives on the service, and looking at it and writing it are separate requests: two PCs
// can both find a project free and both write. The service refuses to write over a lock written
// by another person's PC, so the second write fails and is reported as `taken_meanwhile`.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/returning_record.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

// Takes the project for this user: nothing changes when this user holds it already (from any of
// their PCs); a lock of another person is refused, or with `take_over` deleted first when this
// user created the workspace. `version` is the newest version file the user saw.
boost::asio::awaitable<base::Status> take_lock(core::App& app, core::AppState& state,
                                               std::int64_t workspace, std::string project,
                                               std::optional<std::string> version, bool take_over);

// What release_lock did with this user's lock.
enum class Release {
  deleted,         // the project is free
  kept_returning,  // this PC sent a version that isn't listed for everyone yet: the lock says so
};

// Ends this user's hold. With a returning record on this PC the lock is written again in its
// returning form (a fresh time) and stays until the check-out service sees the version listed;
// without one the lock document is deleted. No activity entry and no event: callers add them.
boost::asio::awaitable<base::Result<Release>> release_lock(core::App& app, core::AppState& state,
                                                           const WorkspaceView& view,
                                                           std::string project,
                                                           std::int64_t workspace);

// After a version file was placed while this user holds the lock: the lock says the version is on
// its way, this PC keeps its returning record, an activity entry tells of it and
// "versions-changed" goes out. Stops at the first failing step.
boost::asio::awaitable<base::Status> mark_returning(core::App& app, core::AppState& state,
                                                    const WorkspaceView& view, std::string project,
                                                    std::string file_name, std::int64_t workspace,
                                                    std::string digest);

// Writes the lock in its returning form: "version" and "returning" both `file_name`, the time now.
// No activity entry and no event.
boost::asio::awaitable<base::Status> put_lock(core::App& app, core::AppState& state,
                                              const WorkspaceView& view, std::string project,
                                              std::string file_name, std::int64_t workspace);

// The command: frees this user's project (or keeps it returning, see release_lock), or, for the
// workspace's creator, another person's. A free project succeeds with nothing done.
boost::asio::awaitable<base::Status> give_back_project(core::App& app, core::AppState& state,
                                                       std::int64_t workspace, std::string project);

}  // namespace montaro::checkout
