// Where things are on this PC stands below the shared folders: this file must not compile.
#include "app/shares/announcement.hpp"
