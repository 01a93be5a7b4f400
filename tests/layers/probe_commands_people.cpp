// The commands stand below the people's commands: this file must not compile.
#include "app/people/people.hpp"
