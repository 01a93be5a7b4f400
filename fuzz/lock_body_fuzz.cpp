// Lock document bodies as other members' PCs write them (or as the service hands them over):
// every body reads as some lock, and what it reads as writes back to a body that reads the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/checkout/versions/lock_body.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::checkout;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LockBody read = read_lock_body(text);
  const std::string written = write_lock_body(read);
  FUZZ_CHECK(read_lock_body(written) == read);
  FUZZ_CHECK(write_lock_body(read_lock_body(written)) == written);
  return 0;
}
