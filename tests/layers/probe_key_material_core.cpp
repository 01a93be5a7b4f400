// The key material stands below the application core that holds it: this file must not compile.
#include "app/core/app_state.hpp"
