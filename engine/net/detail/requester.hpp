#pragma once
// The requesting side of one dialed connection. A coroutine reads its frames and hands each
// stream's frames to the request that opened it; every request runs as a coroutine of its own on
// the connection's strand, checking the answer and writing it into the caller's store in blocking
// steps, while the caller takes the items at the edge (`RequestStream::next` blocks there, and
// only there).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/timers.hpp"
#include "engine/net/detail/link.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

struct ConnectionCore;

class PeerConnection : public Connection, public std::enable_shared_from_this<PeerConnection> {
 public:
  // Starts reading frames; none when the runner stops. On the mux's strand, after the handshake.
  // A request that hears nothing of the peer for `silence` ends the connection as broken: a
  // sender that died or lost its network sends no close, and TCP alone would wait for minutes.
  // Silence and the wait for the serving side count on `timers`.
  static std::shared_ptr<PeerConnection> open(std::shared_ptr<Runner> runner,
                                              std::shared_ptr<Mux> mux, EndpointId remote,
                                              blobs::Route route, Timeout silence,
                                              std::shared_ptr<base::Timers> timers);
  ~PeerConnection() override;

  // Waits for the serving side to take the connection. Strand only.
  boost::asio::awaitable<base::Status> accepted(Timeout timeout);

  EndpointId remote_id() const override { return remote_; }
  blobs::Route route() const override { return route_; }
  std::unique_ptr<RequestStream> execute(blobs::BlobStore& store, const Request& request) override;
  void close(std::uint32_t code, std::string_view reason) override;

  PeerConnection(std::shared_ptr<ConnectionCore> core, EndpointId remote, blobs::Route route);

 private:
  std::shared_ptr<ConnectionCore> core_;
  EndpointId remote_;
  blobs::Route route_;
};

}  // namespace montaro::engine::net::detail
