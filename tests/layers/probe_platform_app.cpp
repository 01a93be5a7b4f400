// The platform layer must not see the application: this file must not compile.
#include "app/core/app_state.hpp"
