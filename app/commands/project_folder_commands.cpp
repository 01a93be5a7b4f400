// The project folder commands: project_folder, keep_project_folder, open_project_folder and check_project_folder.

#include "app/commands/detail/core_commands.hpp"

namespace montaro::commands::detail {

void add_project_folder_commands(Dispatcher&, Services) {}

}  // namespace montaro::commands::detail
