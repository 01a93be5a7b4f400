// Sealed texts ("e1:<epoch>:<base64url box>", the box's plaintext maybe a "z1:" zstd frame) under
// a fixed test key. Texts come as they are, or as boxes this target seals so that opening gets
// past the tag; whatever opens is valid UTF-8 and seals and opens again as itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/key_material/primitives.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro;
using namespace montaro::key_material;

const key_material::Secret& test_key() {
  static const key_material::Secret key = [] {
    std::uint8_t bytes[key_material::Secret::size];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return *key_material::Secret::from(bytes);
  }();
  return key;
}

constexpr std::string_view k_associated = "workspace 7 doc notes";

void check_open(std::string_view text) {
  const auto ad = as_bytes(k_associated);
  auto opened = open_sealed_text(test_key(), text, ad);
  if (!opened) {
    FUZZ_CHECK(!opened.error().message().empty());
    return;
  }
  FUZZ_CHECK(base::valid_utf8(*opened));
  const auto epoch = sealed_epoch(text).value_or(1);
  const std::string resealed = seal_text(test_key(), epoch, *opened, ad);
  FUZZ_CHECK(sealed_epoch(resealed) == epoch);
  auto again = open_sealed_text(test_key(), resealed, ad);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *opened);
  // Bound to its associated data.
  FUZZ_CHECK(!open_sealed_text(test_key(), resealed, as_bytes("workspace 8 doc notes")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:  // a text as the service hands it back
      if (const auto epoch = sealed_epoch(rest)) FUZZ_CHECK(rest.starts_with("e1:"));
      check_open(rest);
      break;
    case 1: {  // the plaintext of a box under the test key: plain text or a "z1:" frame
      const base::Bytes box = aead_seal(test_key(), as_bytes(rest), as_bytes(k_associated));
      const std::string text = "e1:3:" + base64url_encode(box);
      auto opened = open_sealed_text(test_key(), text, as_bytes(k_associated));
      if (!rest.starts_with("z1:")) FUZZ_CHECK(opened.ok() == base::valid_utf8(rest));
      if (opened && !rest.starts_with("z1:")) FUZZ_CHECK(*opened == rest);
      check_open(text);
      break;
    }
    default: {  // the text forms beneath: base64url and sealed key copies
      if (auto decoded = base64url_decode(rest)) FUZZ_CHECK(base64url_encode(*decoded) == rest);
      (void)parse_public_key(rest);
      (void)open_sealed_key(test_key(), rest, "user key");
      break;
    }
  }
  return 0;
}
