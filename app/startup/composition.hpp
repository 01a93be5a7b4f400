#pragma once
// The composition root: every subsystem the program starts, wired to the layers that build it.
// The programs take these whole; tests build their own from the placeholders.

#include "app/commands/core_commands.hpp"
#include "app/core/app.hpp"
#include "app/startup/startup.hpp"

namespace montaro::startup {

// The start-up services of the program: the key store, this PC's endpoint id, the hooks, the share
// service and the background tasks in their start order (those not built yet start nothing).
StartupServices program_services();

// The services the program's commands reach the higher layers through.
commands::CoreServices program_command_services(core::App& app);

// Every command of the program, each group given the same services.
void add_program_commands(commands::Dispatcher& dispatcher, commands::CoreServices services);

}  // namespace montaro::startup
