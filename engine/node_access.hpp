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
#include "engine/blobs/hash.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::engine {

struct Refusal {
  std::string node;  // hex endpoint id, "" when unknown
  std::string what;  // "connection" or "request"
  std::string share;  // for a request: the key of a share holding what was asked for, if any
  // The same peer refused the same kind of thing: which share held it is a detail beside that.
  bool operator==(const Refusal& other) const {
    return node == other.node && what == other.what;
  }
};

// What a peer got of one hash of a send, kept with the send: the request log holds only the
// latest blobs, far fewer than a large folder has files.
struct BlobProgress {
  std::uint64_t sent = 0;
  std::uint64_t updated_ms = 0;  // 0 until the blob started
  bool completed = false;
  bool operator==(const BlobProgress&) const = default;
};

// Everything one connection fetched: a download asks on one connection, in several requests (its
// catalog, then its files, one request each when chosen), and is one send. It is finished once
// the connection closed and its last request ended.
struct SendRecord {
  std::string id;  // "<connection id>-<request id>" of the connection's first request
  std::string node;
  std::vector<std::string> hashes;
  std::uint64_t started_ms = 0;
  bool finished = false;
  std::vector<BlobProgress> blobs;  // one for each of `hashes`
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
  std::size_t operator()(const blobs::Hash& hash) const noexcept { return (*this)(hash.bytes); }
};

class NodeAccess final : public ShareRegistry {
 public:
  explicit NodeAccess(const base::Clock& clock = base::system_clock());

  // Publishing: the roots and children of a share's collection; `allowed` stays as it is.
  void register_share(std::string_view key, std::set<blobs::Hash> roots,
                      std::set<blobs::Hash> children) override;
  // Drops the key with its allowed set.
  void unregister_share(std::string_view key) override;
  // Fails with the device id error at the first text that is not an endpoint id, changing nothing.
  base::Status set_allowed_nodes(std::string_view key, const std::vector<std::string>& ids);
  // The devices of members who may not download the share: they may connect, and what they ask
  // of it is refused as theirs not to have rather than as not known yet. The same failure.
  base::Status set_barred_nodes(std::string_view key, const std::vector<std::string>& ids);

  bool has_refusals() const;
  std::vector<Refusal> take_refusals();
  std::vector<SendRecord> send_log() const;        // newest first
  std::vector<RequestRecord> request_log() const;  // newest first
  std::set<std::string> idle_peers() const;

  // Serving peers: the judgements put to the engine, each under the lock.
  bool accept_connection(std::uint64_t connection_id,
                         const std::optional<net::EndpointId>& endpoint);
  void connection_closed(std::uint64_t connection_id);
  // The provider stopped: no connection is left open.
  void all_connections_closed();
  bool check_request(std::uint64_t connection_id, const std::vector<blobs::Hash>& hashes,
                     bool children);
  // The same judgement as the answer to the peer: allow, refuse, or no_right when the first hash
  // refused belongs to a share the peer is barred from.
  net::Answer judge_request(std::uint64_t connection_id, const std::vector<blobs::Hash>& hashes,
                            bool children);

  void log_refusal(const std::optional<net::EndpointId>& endpoint, std::string_view what,
                   std::string_view share = {});
  void log_send(std::uint64_t connection_id, std::uint64_t request_id,
                const std::vector<blobs::Hash>& hashes);
  // Hashes of a request learnt after it was logged, to the connection's send.
  void add_send_hashes(std::uint64_t connection_id, const std::vector<blobs::Hash>& hashes);
  void finish_send(std::uint64_t connection_id, std::uint64_t request_id);
  // `current` is the caller's blob index, moved on by started updates.
  void note_transfer_update(std::uint64_t connection_id, std::uint64_t request_id,
                            std::optional<std::uint64_t>& current,
                            const net::TransferUpdate& update);

 private:
  using NodeSet = std::unordered_set<net::EndpointId, RawIdHash>;
  struct ShareAccess {
    NodeSet allowed;
    NodeSet barred;
    std::unordered_set<blobs::Hash, RawIdHash> roots;
    std::unordered_set<blobs::Hash, RawIdHash> children;
  };
  struct PeerConnection {
    net::EndpointId endpoint{};
    std::uint64_t connected_ms = 0;
  };
  struct SendEntry {
    std::uint64_t connection_id = 0;
    std::uint64_t open_requests = 0;
    bool closed = false;  // the connection's close was seen
    // Where each hash stands in the record, for the updates that name a hash only.
    std::unordered_map<blobs::Hash, std::vector<std::size_t>, RawIdHash> positions;
    std::vector<bool> running;  // a blob of a request is on its way at that position
    SendRecord record;
  };
  struct RequestEntry {
    std::uint64_t connection_id = 0;
    std::uint64_t request_id = 0;
    std::uint64_t index = 0;
    std::optional<std::size_t> position;  // in its send's hashes, when listed there
    RequestRecord record;
  };

  std::uint64_t now_ms() const;
  base::Status set_nodes(std::string_view key, const std::vector<std::string>& ids,
                         NodeSet ShareAccess::*which);
  std::string node_of(std::uint64_t connection_id) const;
  void log_refusal_locked(const std::optional<net::EndpointId>& endpoint, std::string_view what,
                          std::string_view share = {});
  RequestEntry* current_record(std::uint64_t connection_id, std::uint64_t request_id,
                               std::uint64_t index);
  SendEntry* send_of(std::uint64_t connection_id);
  void drop_finished_sends();
  static void append_hashes(SendEntry& send, const std::vector<blobs::Hash>& hashes);
  // Copies a blob's record into its place in the send.
  void note_blob(const RequestEntry& entry);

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
base::Status set_barred_nodes(const TransferEngine& engine, std::string_view key,
                              const std::vector<std::string>& ids);
bool has_refusals(const TransferEngine& engine);
std::vector<Refusal> take_refusals(const TransferEngine& engine);
std::vector<SendRecord> send_log(const TransferEngine& engine);
std::vector<RequestRecord> request_log(const TransferEngine& engine);
std::set<std::string> idle_peers(const TransferEngine& engine);

}  // namespace montaro::engine
