// Any pairs encode to a body of the safe bytes only that reads back as the same pairs, and a
// query value is the value part of a one-pair body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/twitch/form_encode.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::twitch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Pairs cut from the input at NUL bytes: key, value, key, value, ...
  FormPairs pairs;
  std::size_t start = 0;
  std::string key;
  bool have_key = false;
  while (start <= text.size()) {
    std::size_t cut = text.find('\0', start);
    std::string part(text.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (have_key) {
      pairs.emplace_back(std::move(key), std::move(part));
      have_key = false;
    } else {
      key = std::move(part);
      have_key = true;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }

  const std::string body = form_encode(pairs);
  for (char c : body) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    FUZZ_CHECK(plain || c == '+' || c == '%' || c == '=' || c == '&');
  }
  auto back = form_decode(body);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == pairs);

  const std::string value = query_value(text);
  FUZZ_CHECK(form_encode({{"", std::string(text)}}) == "=" + value);
  auto one = form_decode("v=" + value);
  FUZZ_CHECK(one.has_value() && one->size() == 1 && (*one)[0].second == text);

  form_decode(text);  // any text: pairs or none, no crash
  return 0;
}
