// The base layer's readers of texts from outside: base32 (tickets, recovery keys, two-factor
// secrets), percent-encoded URI parts (request targets, the page host's paths) and port numbers;
// and the debug quoting that shows such texts in messages. What reads writes back to a text that
// reads as the same value, and a quoted text is one clean line of UTF-8.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base32.hpp"
#include "base/debug_quote.hpp"
#include "base/percent.hpp"
#include "base/port.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::base;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void check_base32(std::string_view text) {
  auto decoded = base32_decode(text);
  if (!decoded) {
    FUZZ_CHECK(decoded.error().at <= text.size());
    return;
  }
  FUZZ_CHECK(decoded->size() == base32_decoded_size(text.size()));
  FUZZ_CHECK(base32_encode(*decoded) == upper(text));
}

void check_percent(std::string_view text) {
  auto lenient = percent_decode(text, BadEscape::as_text);
  FUZZ_CHECK(lenient.has_value());
  auto strict = percent_decode(text, BadEscape::refuse);
  if (!strict) return;
  FUZZ_CHECK(*strict == *lenient);
  FUZZ_CHECK(percent_decode(percent_encode(*strict)) == *strict);
}

void check_port(std::string_view text) {
  auto port = parse_port(text);
  if (!port) return;
  FUZZ_CHECK(!text.empty() && text.size() <= 5);
  FUZZ_CHECK(parse_port(std::to_string(*port)) == port);
}

void check_quoted(std::string_view text) {
  const std::string quoted = debug_quoted(text);
  FUZZ_CHECK(valid_utf8(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(std::none_of(quoted.begin(), quoted.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_base32(text);
  check_percent(text);
  check_port(text);
  check_quoted(text);
  return 0;
}
