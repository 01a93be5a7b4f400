#pragma once
// User texts whose original wording names Windows or one of its parts, adapted to what is true
// on this system. Kept in one place so they are easy to review beside the page's own table.

#include <string_view>

namespace montaro::core {

// "Start with Windows is off for development profiles."
inline constexpr std::string_view k_autostart_off_for_profiles =
    "Start at log-in is off for development profiles.";

// "Windows couldn't make a link at {}: {}"
inline constexpr std::string_view k_link_not_made = "This PC couldn't make a link at {}: {}";

}  // namespace montaro::core
