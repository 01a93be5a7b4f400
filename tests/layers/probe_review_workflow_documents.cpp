// Notes and cards sit just above the core, below the sealed documents: this file must not compile.
#include "app/documents/documents.hpp"
