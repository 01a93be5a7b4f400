// The runtime stands below the service client: this file must not compile.
#include "app/server/api.hpp"
