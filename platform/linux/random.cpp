/*
 * Random bytes come from the kernel's getrandom, raw or as hex text; a failure ends the process,
 * so no caller sees a partly filled buffer.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/hex.hpp"
#include "platform/platform.hpp"

namespace montaro::platform {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness means no keys; nothing sensible can go on
    }
    // A short read only moves the start on; the loop asks for the rest.
    done += static_cast<std::size_t>(got);
  }
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  fill_random(raw);
  return base::hex_lower(raw);
}

}  // namespace montaro::platform
