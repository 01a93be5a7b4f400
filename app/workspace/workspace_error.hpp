#pragma once
// Why a change to a workspace's structure or people was refused before anything was sent, as
// callers test it; each command words the refusal itself.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::workspace {

enum class WorkspaceError {
  not_available = 1,  // the signed-in user's list of workspaces lacks it
  not_creator,        // the user is a member but did not create it
};

const base::ErrorDomain& workspace_domain();
inline std::error_code make_error_code(WorkspaceError e) {
  return {static_cast<int>(e), workspace_domain()};
}

}  // namespace montaro::workspace

template <>
struct std::is_error_code_enum<montaro::workspace::WorkspaceError> : std::true_type {};
