// A person's picture as the service or another user sends it: whatever the type and data, a data
// URL comes only of a picture type and canonical base64, and holds nothing that could end the
// attribute or the URL it is put into.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/people/picture.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The type up to the first newline, the data after it.
  const std::size_t cut = bytes.find('\n');
  server::Avatar avatar;
  avatar.mime = std::string(bytes.substr(0, cut));
  avatar.data = cut == std::string_view::npos ? std::string() : std::string(bytes.substr(cut + 1));
  const auto url = people::picture_data_url(avatar);
  if (!url) return 0;
  FUZZ_CHECK(url->starts_with("data:image/"));
  FUZZ_CHECK(*url == "data:" + avatar.mime + ";base64," + avatar.data);
  FUZZ_CHECK(people::strict_base64(avatar.data));
  FUZZ_CHECK(avatar.data.size() % 4 == 0 && !avatar.data.empty());
  for (char c : avatar.data) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    FUZZ_CHECK(allowed);
  }
  return 0;
}
