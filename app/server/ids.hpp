#pragma once
// The service's ids, each its own type. They read and write as plain JSON integers.

#include <cstdint>

#include "base/strong_id.hpp"

namespace montaro::server {

using WorkspaceId = base::StrongId<struct WorkspaceIdTag>;
using UserId = base::StrongId<struct UserIdTag>;
using DeviceId = base::StrongId<struct DeviceIdTag>;
using RoleId = base::StrongId<struct RoleIdTag>;  // a role definition within a workspace

}  // namespace montaro::server
