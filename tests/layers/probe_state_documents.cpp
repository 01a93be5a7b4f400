// The application state stands below the sealed documents: this file must not compile.
#include "app/documents/documents.hpp"
