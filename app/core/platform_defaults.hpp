#pragma once
// Defaults whose original value doesn't work on this system, with what stands in for them here.
// Kept in one place beside the adapted texts so they are easy to review.

#include <string_view>

namespace montaro::core {

// The first flag button's key, "Ctrl+Alt+F9" originally: the X server keeps Ctrl+Alt+F1–F12 for
// switching consoles, so a program never sees them. Only new buttons get it; a stored key stays.
inline constexpr std::string_view k_first_flag_key = "Ctrl+Shift+F9";

}  // namespace montaro::core
