/*
 * Makes one left-to-right pass into a separate output, so a "{}" that arrives inside a value is
 * not seen as a placeholder.
 */
#include "base/fill.hpp"

namespace montaro::base {

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace montaro::base
