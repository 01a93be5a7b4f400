#pragma once
// The handlers of the core commands: application status, sign-in, workspaces and members,
// connection status and the support report.

#include "app/commands/core_services.hpp"
#include "app/commands/dispatcher.hpp"

namespace montaro::commands {

void add_core_commands(Dispatcher& dispatcher, CoreServices services = {});

}  // namespace montaro::commands
