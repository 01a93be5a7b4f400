// The configured update key and public-key files: a key read from base64 is the key of the file
// the base64 holds, and a file that reads gives the same key however often it is read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz/check.hpp"
#include "platform/updater/signature_files.hpp"
#include "platform/updater/update_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::platform::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = read_public_key(text);
  if (!file) FUZZ_CHECK(file.error().code() == UpdateError::bad_key);
  auto configured = read_configured_key(text);
  if (!configured) {
    FUZZ_CHECK(configured.error().code() == UpdateError::bad_key);
  } else {
    auto decoded = base::base64_decode(text);
    FUZZ_CHECK(decoded.has_value());
    auto again = read_public_key(
        std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
    FUZZ_CHECK(again.ok() && *again == *configured);
  }
  return 0;
}
