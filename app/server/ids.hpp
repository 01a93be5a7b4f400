#pragma once
// The service's ids, each its own type. They read and write as plain JSON integers.

#include <cstdint>

#include "app/core/strong_id.hpp"

namespace montaro::server {

using WorkspaceId = core::StrongId<struct WorkspaceIdTag>;
using UserId = core::StrongId<struct UserIdTag>;
using DeviceId = core::StrongId<struct DeviceIdTag>;
using RoleId = core::StrongId<struct RoleIdTag>;  // a role definition within a workspace

}  // namespace montaro::server
