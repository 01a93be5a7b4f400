// The people's commands stand below start-up: this file must not compile.
#include "app/startup/startup.hpp"
