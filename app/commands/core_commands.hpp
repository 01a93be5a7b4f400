#pragma once
// The handlers of the core commands: application status, sign-in, workspaces and members,
// connection status and the support report, and every other group the commands library holds;
// the people commands are added beside them by the program (see the composition root).

#include <memory>

#include "app/commands/core_services.hpp"
#include "app/commands/dispatcher.hpp"

namespace montaro::commands {

void add_core_commands(Dispatcher& dispatcher, std::shared_ptr<const CoreServices> services);

}  // namespace montaro::commands
