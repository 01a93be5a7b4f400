#pragma once
// Raw bytes as the core passes them around.

#include <cstdint>
#include <vector>

namespace montaro::base {

using Bytes = std::vector<std::uint8_t>;

}  // namespace montaro::base
