#pragma once
// Comparing texts where only the letters A to Z count without case: e-mail addresses as the
// service stores them, hexadecimal digests.

#include <string_view>

namespace montaro::base {

// Same length in bytes and the same bytes once the letters A to Z are folded to lower case;
// every other byte, UTF-8 sequences included, compared exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace montaro::base
