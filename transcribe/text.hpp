#pragma once
// UTF-8 helpers for texts that come from the speech library or a child's output.

#include <string>
#include <string_view>

namespace montaro::transcribe {

bool is_valid_utf8(std::string_view bytes);
// Every ill-formed sequence (each maximal invalid part) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode white space removed from the start, the end or both ends of UTF-8 text.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Same bytes, ASCII letters compared without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace montaro::transcribe
