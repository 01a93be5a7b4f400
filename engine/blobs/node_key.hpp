#pragma once
// This PC's node identity: the Ed25519 key kept in "device.key", and the endpoint id made from it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::engine::blobs {

// An Ed25519 key pair; the secret bytes are wiped when the value goes.
class NodeKey {
 public:
  static NodeKey from_seed(const std::array<std::uint8_t, 32>& seed);
  static NodeKey generate();

  NodeKey(const NodeKey& other);
  NodeKey& operator=(const NodeKey& other);
  ~NodeKey();

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }
  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  // The endpoint id text: the public key in lower-case hex.
  std::string id_hex() const;

 private:
  NodeKey() = default;
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_{};
};

// How the retries wait; none sleeps the thread. Tests hand in one that moves their own time.
using RetryPause = std::function<void(std::chrono::milliseconds)>;

// Reads the key file, making a new key when the file does not exist. Other read failures are
// tried again ten times, 200 ms apart.
base::Result<NodeKey> load_node_key(const std::filesystem::path& path,
                                    const RetryPause& pause = {});
// Creates the file's folders, then the endpoint id of load_node_key.
base::Result<std::string> node_id_hex(const std::filesystem::path& path);

// An endpoint id read back from text: 64 hex digits that decode to a valid Ed25519 public key.
base::Result<std::array<std::uint8_t, 32>> parse_endpoint_id(std::string_view text);

}  // namespace montaro::engine::blobs
