// The blob layer must not see the peer layer above it: this file must not compile.
#include "engine/net/peer.hpp"
