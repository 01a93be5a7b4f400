// The service client stands below the application state: this file must not compile.
#include "app/core/app_services.hpp"
