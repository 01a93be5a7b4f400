/*
 * Copies the name in one pass, so a"b becomes "a""b" and an empty name "".
 */
#include "sqlite/quoted_name.hpp"

namespace montaro::sqlite {

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

}  // namespace montaro::sqlite
