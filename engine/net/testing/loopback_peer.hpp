#pragma once
// An in-process stand-in for the peer layer, for tests only: a serving peer that answers from a
// blob store of its own and asks its provider channel like the real provider, and an endpoint
// that dials such peers. Requests run step by step on the caller's thread, one data piece per
// item, so tests can act between pieces and inject faults at named points.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/net/peer.hpp"

namespace montaro::engine::net::testing {

// What the serving peer does wrong.
struct Faults {
  bool refuse_connections = false;  // every connection is refused without asking
  bool refuse_requests = false;     // every request is refused without asking
  bool wrong_data = false;          // the first byte of every blob sent is flipped
  bool extra_bytes = false;         // one byte more than announced follows each blob
  bool truncate = false;            // the stream ends without a result after the first piece
  std::optional<std::uint64_t>
      fail_after;  // the stream fails once this many bytes went in one request
};

struct CloseRecord {
  std::uint32_t code = 0;
  std::string reason;
  bool operator==(const CloseRecord&) const = default;
};

class LoopbackPeer {
 public:
  // `events` set: every connection and request is put to it first, as a restricted engine wants.
  LoopbackPeer(EndpointId id, blobs::BlobStore& store,
               std::shared_ptr<ProviderEvents> events = nullptr);

  EndpointId id() const { return id_; }
  blobs::EndpointAddress address() const;

  // Read and changed by tests between calls.
  Faults faults;
  std::size_t piece_size = 16 * 1024;
  std::atomic<blobs::Route> route{blobs::Route::direct};
  // Called on the requesting thread after each piece is written, with the request's byte count.
  std::function<void(std::uint64_t)> on_piece;

  std::vector<Request> requests() const;
  std::vector<CloseRecord> closes() const;
  std::size_t open_connections() const;

 private:
  friend class LoopbackConnection;
  friend class LoopbackStream;
  friend class LoopbackEndpoint;
  std::uint64_t next_connection_id();
  std::uint64_t next_request_id();
  void note_request(const Request& request);
  void note_close(std::uint32_t code, std::string_view reason);
  void note_open(int delta);

  EndpointId id_;
  blobs::BlobStore& store_;
  std::shared_ptr<ProviderEvents> events_;
  mutable std::mutex mutex_;
  std::uint64_t connection_ids_ = 0;
  std::uint64_t request_ids_ = 0;
  std::vector<Request> requests_;
  std::vector<CloseRecord> closes_;
  int open_ = 0;
};

// Dials the peers added to it by endpoint id; addresses are otherwise ignored.
class LoopbackEndpoint final : public Endpoint {
 public:
  explicit LoopbackEndpoint(EndpointId id) : id_(id) {}
  void add_peer(LoopbackPeer& peer);
  std::optional<base::Error> connect_error;  // every connect fails with it when set

  EndpointId id() const override { return id_; }
  blobs::EndpointAddress address() const override;
  bool reachable_from_outside() const override { return false; }
  std::optional<base::Error> relay_error() const override { return std::nullopt; }
  base::Result<std::shared_ptr<Connection>> connect(const blobs::EndpointAddress& peer,
                                                    std::string_view alpn) override;
  void shutdown() override {}

 private:
  EndpointId id_;
  std::map<EndpointId, LoopbackPeer*> peers_;
};

// The refusal the real provider's permission reset reads as.
base::Error permission_error();

}  // namespace montaro::engine::net::testing
