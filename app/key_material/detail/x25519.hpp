#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/key_material/secret.hpp"

namespace montaro::key_material::detail {

// X25519 of the secret (clamped at each use, the stored bytes unchanged) and a point; none when
// the result is all zeros.
std::optional<SecretBytes> x25519(const Secret& secret, std::span<const std::uint8_t, 32> point);

}  // namespace montaro::key_material::detail
