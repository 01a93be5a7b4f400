#pragma once
// The environment variables that point Montaro's Resolve parts elsewhere, read afresh each time.

#include <optional>
#include <string>

namespace montaro::resolve {

// The value when the variable is present and not empty.
std::optional<std::string> env_value(const char* name);
// The same, for a variable that must also be valid UTF-8 text to count.
std::optional<std::string> env_text(const char* name);

}  // namespace montaro::resolve
