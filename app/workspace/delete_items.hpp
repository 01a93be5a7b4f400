#pragma once
// Deleting a series (with or without its projects), a project, or a whole workspace, reserved to
// the workspace's creator. There is no transaction: each step finishes before the next, the
// first failure that matters ends the deletion with its text and keeps the steps before it, and
// failures of the clean-up at the end are ignored. The folders on disk stay; only their sharing
// stops. Both are coroutines: their service requests run on the blocking pool, and they await
// the shares' unsharing. A failed request comes back as it failed, for the command to word
// (core::user_error).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

inline constexpr std::string_view k_not_creator_delete =
    "Only the workspace's creator can delete it.";
inline constexpr std::string_view k_too_old_to_delete =
    "The server is too old to delete workspaces. Update it first (on the server PC: admin "
    "update).";

// "Some folders in <label> are shared from another PC: <folders>. ..."
std::string shared_elsewhere_text(std::string_view label, const std::vector<std::string>& folders);
// "Deleted <label>", naming the projects when they go too.
std::string deleted_item_text(std::string_view label, bool with_projects,
                              const std::vector<std::string>& project_names);

// `item` is the full document id, "series:<id>" or "project:<id>". Refused while another PC
// shares a folder of what would go. The item's local activity rows go only once its documents
// on the service are gone, so a failure before that keeps this PC's history.
boost::asio::awaitable<base::Status> delete_item(core::App& app, core::AppState& state,
                                                 std::int64_t workspace, std::string item,
                                                 bool with_projects);

// Nothing on this PC changes until the service has deleted the workspace; then this PC's shares
// in it stop, its activity rows and keys go, and an entry without a workspace records it.
boost::asio::awaitable<base::Status> delete_workspace(core::App& app, core::AppState& state,
                                                      std::int64_t workspace);

}  // namespace montaro::workspace
