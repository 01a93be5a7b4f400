// What the stand-in Twitch reads from a client's form body or query: any bytes give one field per
// "&"-separated pair, never a throw, and a decoded list encoded again reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "tests/support/twitch_stand_in.hpp"

namespace {

std::string encode_for_fuzz(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  montaro::test::FormFields fields = montaro::test::twitch_form_decode(text);
  std::size_t pairs = 0;
  for (char c : text) pairs += c == '&' ? 1u : 0u;
  FUZZ_CHECK(text.empty() ? fields.empty() : fields.size() == pairs + 1);
  std::string again;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) again += '&';
    again += encode_for_fuzz(fields[i].first) + "=" + encode_for_fuzz(fields[i].second);
  }
  // One empty pair encodes to "=", which reads back as that same empty pair.
  FUZZ_CHECK(fields.empty() || montaro::test::twitch_form_decode(again) == fields);
  return 0;
}
