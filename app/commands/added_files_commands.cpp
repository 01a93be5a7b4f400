// The project folder commands: share_added_files.

#include "app/commands/detail/core_commands.hpp"

namespace montaro::commands::detail {

void add_added_files_commands(Dispatcher&, Services) {}

}  // namespace montaro::commands::detail
