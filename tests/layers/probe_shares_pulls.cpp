// The shared folders stand below the downloads: this file must not compile.
#include "app/pulls/pull_rows.hpp"
