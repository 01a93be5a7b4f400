#pragma once
// Byte-level text checks the sealed formats need.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace montaro::keys::detail {

// The offset of the first byte that does not start a well-formed UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// Fails with "invalid utf-8 at byte N" for the first such byte.
base::Status require_utf8(std::string_view text);

}  // namespace montaro::keys::detail
