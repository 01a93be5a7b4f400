#pragma once
// Percent-encoding of URI parts (RFC 3986), one encoder and one decoder everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace montaro::base {

// Every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) and those of `keep` as "%XY",
// upper-case hex digits.
std::string percent_encode(std::string_view text, std::string_view keep = {});

// What a '%' not followed by two hex digits means.
enum class BadEscape {
  refuse,   // the text is not well-formed: none
  as_text,  // the '%' stands for itself, as lenient servers read it
};

// Every "%XY" (hex digits in either case) as its byte, NUL included; other bytes as they are.
std::optional<std::string> percent_decode(std::string_view text,
                                          BadEscape bad = BadEscape::refuse);

}  // namespace montaro::base
