// The commands stand below start-up: this file must not compile.
#include "app/core/startup.hpp"
