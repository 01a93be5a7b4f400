#pragma once
// The account and people commands, added to the dispatcher beside the core's.

#include "app/commands/detail/core_commands.hpp"

namespace montaro::people {

void add_people_commands(commands::Dispatcher& dispatcher, commands::detail::Services services);

}  // namespace montaro::people
