// The texts of a .drp file's XML as another PC wrote them: elements found by their tags, and
// character references. Every element text found lies between its tags in the text; escaping
// any bytes and unescaping them gives them back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/resolve/drp_text.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::resolve;

void check_elements(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::size_t after = 0;  // where the previous element ended
  for (std::string_view inner : element_texts(text, name)) {
    FUZZ_CHECK(inner.data() >= text.data() + open.size());
    const auto start = static_cast<std::size_t>(inner.data() - text.data());
    FUZZ_CHECK(start >= after + open.size());
    FUZZ_CHECK(start + inner.size() + close.size() <= text.size());
    FUZZ_CHECK(text.substr(start - open.size(), open.size()) == open);
    FUZZ_CHECK(text.substr(start + inner.size(), close.size()) == close);
    FUZZ_CHECK(inner.find(close) == std::string_view::npos);
    after = start + inner.size() + close.size();
  }
}

void check_references(std::string_view text) {
  const std::string escaped = xml_escape(text);
  FUZZ_CHECK(escaped.find('<') == std::string::npos && escaped.find('>') == std::string::npos);
  FUZZ_CHECK(xml_unescape(escaped) == std::optional<std::string>(text));

  const auto unescaped = xml_unescape(text);
  if (!unescaped) return;
  if (text.find('&') == std::string_view::npos) FUZZ_CHECK(*unescaped == text);
  // References name Unicode scalar values only.
  if (montaro::base::valid_utf8(text)) FUZZ_CHECK(montaro::base::valid_utf8(*unescaped));
}

}  // namespace

// The first byte gives the length of the element name that follows; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t name_size =
      std::min<std::size_t>(static_cast<std::uint8_t>(input[0]) % 16, input.size() - 1);
  const std::string_view name = input.substr(1, name_size);
  const std::string_view text = input.substr(1 + name_size);
  check_elements(text, name);
  check_elements(text, "Clip");
  check_elements(text, "MediaFilePath");
  check_references(text);
  return 0;
}
