// Artifacts stand below the commands: this file must not compile.
#include "app/commands/dispatcher.hpp"
