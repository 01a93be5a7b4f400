/*
 * Turns the position of the first malformed UTF-8 sequence into an error, and succeeds where there
 * is none.
 */
#include "app/key_material/detail/text.hpp"

#include <string>

#include "base/utf8.hpp"

namespace montaro::key_material::detail {

base::Status require_utf8(std::string_view text) {
  if (auto bad = base::first_invalid_utf8(text)) {
    return base::fail("invalid utf-8 at byte " + std::to_string(*bad));
  }
  return {};
}

}  // namespace montaro::key_material::detail
