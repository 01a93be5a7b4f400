// The peer layer must not see fetching, which stands on it: this file must not compile.
#include "engine/fetch.hpp"
