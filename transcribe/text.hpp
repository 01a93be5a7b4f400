#pragma once
// Text comparisons for what the speech library says.

#include <string>
#include <string_view>

namespace montaro::transcribe {

// Same bytes, ASCII letters compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace montaro::transcribe
