// The review layers sit below the commands: this file must not compile.
#include "app/commands/dispatcher.hpp"
