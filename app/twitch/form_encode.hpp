#pragma once
// Bodies of application/x-www-form-urlencoded posts and values of query strings, one byte rule.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::twitch {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "-._~" as they are, the space as "+", every other byte as "%XY".
std::string query_value(std::string_view value);
// "key=value" pairs joined by "&", in the order given; no pairs give the empty text.
std::string form_encode(const FormPairs& pairs);
// The pairs of a body; none when an escape is broken. "a" alone reads as ("a", "").
std::optional<FormPairs> form_decode(std::string_view body);

}  // namespace montaro::twitch
