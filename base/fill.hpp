#pragma once
// The system's sentences carry "{}" where a name or number goes; this fills them in order.

#include <initializer_list>
#include <string>
#include <string_view>

namespace montaro::base {

// Each "{}" of `text` replaced by the next value; a "{}" beyond the last value stays as it is.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace montaro::base
