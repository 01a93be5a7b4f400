// The application state stands below the sealed documents: this file must not compile.
#include "app/server/documents.hpp"
