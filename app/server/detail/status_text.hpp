#pragma once
// Standard HTTP reason phrases.

#include <string_view>

namespace montaro::server::detail {

// "Not Found" for 404; "<unknown status code>" for a number without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace montaro::server::detail
