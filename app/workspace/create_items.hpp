#pragma once
// Adding to a workspace's structure: a new series, a new project (in a series or in none), and a
// new name for the workspace itself. The two creations are reserved to the workspace's creator;
// the service decides who may rename. Each blocks on service requests, so it runs in task
// commands. A refusal carries the page's words; a failed request comes back as it failed, for the
// command to word (core::user_error). None emits an event besides the activity log's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

// The new series' bare id.
base::Result<std::string> create_series(core::App& app, core::AppState& state,
                                        std::int64_t workspace, std::string_view name);

// The new project's bare id. `series` is the bare id of the series it goes into, stored as given
// and not checked against the workspace's series.
base::Result<std::string> create_project(core::App& app, core::AppState& state,
                                         std::int64_t workspace, std::string_view name,
                                         const std::optional<std::string>& series);

// Stores the checked name sealed under the workspace's current key.
base::Status rename_workspace(core::App& app, core::AppState& state, std::int64_t workspace,
                              std::string_view name);

}  // namespace montaro::workspace
