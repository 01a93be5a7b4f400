#pragma once
// The engine's memory of who may fetch what from this PC, and its record of what it served and
// refused: per share the allowed endpoint ids and the hashes that belong to it, the open peer
// connections, and three bounded logs. In memory only; one lock around everything, always the
// innermost lock of the program.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "engine/hash.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::engine {

struct Refusal {
  std::string node;  // hex endpoint id, "" when unknown
  std::string what;  // "connection" or "request"
  bool operator==(const Refusal&) const = default;
};

struct SendRecord {
  std::string id;  // "<connection id>-<request id>"
  std::string node;
  std::vector<std::string> hashes;
  std::uint64_t started_ms = 0;
  bool finished = false;
  bool operator==(const SendRecord&) const = default;
};

enum class BlobSendStatus : std::uint8_t { in_progress = 0, completed = 1, stopped = 2 };

struct RequestRecord {
  std::string id;
  std::string node;
  std::string hash;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  std::uint64_t started_ms = 0;
  std::uint64_t updated_ms = 0;
  BlobSendStatus status = BlobSendStatus::in_progress;
  bool operator==(const RequestRecord&) const = default;
};

struct RawIdHash {
  std::size_t operator()(const std::array<std::uint8_t, 32>& bytes) const noexcept;
  std::size_t operator()(const Hash& hash) const noexcept { return (*this)(hash.bytes); }
};

class NodeAccess final : public ShareRegistry {
 public:
  explicit NodeAccess(const base::Clock& clock = base::system_clock());

  // Publishing: the roots and children of a share's collection; `allowed` stays as it is.
  void register_share(std::string_view key, std::set<Hash> roots, std::set<Hash> children) override;
  // Drops the key with its allowed set.
  void unregister_share(std::string_view key) override;
  // Fails with the device id error at the first text that is not an endpoint id, changing nothing.
  base::Status set_allowed_nodes(std::string_view key, const std::vector<std::string>& ids);

  bool has_refusals() const;
  std::vector<Refusal> take_refusals();
  std::vector<SendRecord> send_log() const;        // newest first
  std::vector<RequestRecord> request_log() const;  // newest first
  std::set<std::string> idle_peers() const;

  // Serving peers: the judgements put to the engine, each under the lock.
  bool accept_connection(std::uint64_t connection_id,
                         const std::optional<net::EndpointId>& endpoint);
  void connection_closed(std::uint64_t connection_id);
  bool check_request(std::uint64_t connection_id, const std::vector<Hash>& hashes, bool children);

  void log_refusal(const std::optional<net::EndpointId>& endpoint, std::string_view what);
  void log_send(std::uint64_t connection_id, std::uint64_t request_id,
                const std::vector<Hash>& hashes);
  void finish_send(std::uint64_t connection_id, std::uint64_t request_id);
  // `current` is the caller's blob index, moved on by started updates.
  void note_transfer_update(std::uint64_t connection_id, std::uint64_t request_id,
                            std::optional<std::uint64_t>& current,
                            const net::TransferUpdate& update);

 private:
  struct ShareAccess {
    std::unordered_set<net::EndpointId, RawIdHash> allowed;
    std::unordered_set<Hash, RawIdHash> roots;
    std::unordered_set<Hash, RawIdHash> children;
  };
  struct PeerConnection {
    net::EndpointId endpoint{};
    std::uint64_t connected_ms = 0;
  };
  struct SendEntry {
    std::uint64_t connection_id = 0;
    std::uint64_t request_id = 0;
    SendRecord record;
  };
  struct RequestEntry {
    std::uint64_t connection_id = 0;
    std::uint64_t request_id = 0;
    std::uint64_t index = 0;
    RequestRecord record;
  };

  std::uint64_t now_ms() const;
  std::string node_of(std::uint64_t connection_id) const;
  void log_refusal_locked(const std::optional<net::EndpointId>& endpoint, std::string_view what);
  RequestEntry* current_record(std::uint64_t connection_id, std::uint64_t request_id,
                               std::uint64_t index);

  const base::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, ShareAccess, std::less<>> shares_;
  std::unordered_map<std::uint64_t, PeerConnection> connections_;
  std::deque<Refusal> refusals_;
  std::deque<SendEntry> sends_;
  std::deque<RequestEntry> requests_;
};

// The same operations for the engine, answering as an unrestricted engine does when it runs
// without a registry.
base::Status set_allowed_nodes(const TransferEngine& engine, std::string_view key,
                               const std::vector<std::string>& ids);
bool has_refusals(const TransferEngine& engine);
std::vector<Refusal> take_refusals(const TransferEngine& engine);
std::vector<SendRecord> send_log(const TransferEngine& engine);
std::vector<RequestRecord> request_log(const TransferEngine& engine);
std::set<std::string> idle_peers(const TransferEngine& engine);

}  // namespace montaro::engine
