// A PC's endpoint claim as another member's document brings it: what reads writes back to text
// that reads as the same claim, and checking it against a key never holds for bytes no one signed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/key_material/endpoint_claim.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = key_material::parse_endpoint_claim(text);
  if (!read) return 0;
  const std::string written = key_material::write_endpoint_claim(*read);
  auto again = key_material::parse_endpoint_claim(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(key_material::write_endpoint_claim(*again) == written);
  // A key whose secret nobody outside this target knows.
  static const key_material::Secret secret = key_material::Secret::random();
  static const key_material::PublicKey key = key_material::public_key_of(secret);
  FUZZ_CHECK(
      !key_material::claim_holds(*read, key, read->user_id, read->device_id, read->endpoint_id));
  if (auto listed = key_material::parse_public_key(read->user_key)) {
    (void)key_material::claim_holds(*read, *listed, read->user_id, read->device_id,
                                    read->endpoint_id);
  }
  return 0;
}
