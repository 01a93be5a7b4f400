// The sealed documents stand below the key work: this file must not compile.
#include "app/keys/user_key.hpp"
