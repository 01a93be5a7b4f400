#include "app/key_material/detail/sodium.hpp"

#include <sodium.h>

#include <cstdlib>

#include "base/log.hpp"

namespace montaro::key_material::detail {

void sodium_ready() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      base::log_error("keys", "libsodium did not start");
      std::abort();  // without it nothing can be sealed or opened
    }
    return true;
  }();
  (void)ready;
}

}  // namespace montaro::key_material::detail
