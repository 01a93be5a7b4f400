#pragma once
// Scope keys: the parts of a workspace that rights and invitations are limited to.

#include <string_view>

namespace montaro::access {

// "ws", "library", "artifacts", or "series:"/"project:" followed by 1 to 100 id characters
// (ASCII letters, digits, "-", "." and "_"); nothing else, and case counts.
bool valid_scope(std::string_view key);

}  // namespace montaro::access
