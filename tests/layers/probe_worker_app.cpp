// The speech worker never stands on the application: this file must not compile.
#include "app/core/app_state.hpp"
