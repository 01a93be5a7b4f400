#pragma once
// A text as the JSON string that a command's answer or a stored row carries it in.

#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace montaro::test {

inline std::string jq(std::string_view text) { return json::quote(text); }

}  // namespace montaro::test
