// The control: a layer sees the ones below it, so this file compiles.
#include "base/error.hpp"
#include "platform/platform.hpp"
#include "sqlite/db.hpp"
