/*
 * Gives the command layer's error codes one shared category, with names in CommandError's order.
 */
#include "app/commands/command_error.hpp"

namespace montaro::commands {

const base::ErrorDomain& command_domain() {
  static const base::ErrorDomain domain("command", {"not_built", "invite_not_valid"});
  return domain;
}

}  // namespace montaro::commands
