// The base layer stands on nothing of ours: this file must not compile.
#include "platform/platform.hpp"
