#pragma once

namespace montaro::key_material::detail {

// Starts libsodium once; its functions may be used after this returns.
void sodium_ready();

}  // namespace montaro::key_material::detail
