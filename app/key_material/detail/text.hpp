#pragma once
// Byte-level text checks the sealed formats need.

#include <string_view>

#include "base/error.hpp"

namespace montaro::key_material::detail {

// Fails with "invalid utf-8 at byte N" for the first byte that starts no well-formed sequence.
base::Status require_utf8(std::string_view text);

}  // namespace montaro::key_material::detail
