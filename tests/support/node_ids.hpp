#pragma once
// A peer's endpoint id that a test can name by a small number: the public key of the node key made
// from a seed that starts with that number.

#include <array>
#include <cstdint>

#include "engine/net/peer.hpp"
#include "engine/blobs/node_key.hpp"

namespace montaro::test {

inline engine::net::EndpointId id_of(int seed) {
  std::array<std::uint8_t, 32> s{};
  s[0] = static_cast<std::uint8_t>(seed);
  return engine::blobs::NodeKey::from_seed(s).public_key();
}

}  // namespace montaro::test
