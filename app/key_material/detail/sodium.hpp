#pragma once

namespace montaro::keys::detail {

// Starts libsodium once; its functions may be used after this returns.
void sodium_ready();

}  // namespace montaro::keys::detail
