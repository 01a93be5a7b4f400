// The project folder commands: set_project_folder.

#include "app/commands/detail/core_commands.hpp"

namespace montaro::commands::detail {

void add_project_folder_move_commands(Dispatcher&, Services) {}

}  // namespace montaro::commands::detail
