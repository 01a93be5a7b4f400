#pragma once
// The serving side of one accepted connection: asks the engine (when it listens) about the
// connection and each request, then streams the allowed blobs from the store. Every request is a
// coroutine of its own on the connection's strand; store lookups and file reads go to the
// blocking pool.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/detail/mux.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

struct ProviderContext {
  Runner* runner = nullptr;
  blobs::BlobStore* store = nullptr;
  std::shared_ptr<ProviderEvents> events;
  std::atomic<std::uint64_t> next_connection_id{0};
  std::atomic<std::uint64_t> next_request_id{0};
};

// One blob of an answer: its position in the request and its hash.
struct PlannedBlob {
  std::uint64_t position = 0;
  blobs::Hash hash;
};

// The blobs a request wants, in the order they are sent; a request that reaches into a hash
// sequence's children needs that sequence in the store. Blocking: it may read the store.
base::Result<std::vector<PlannedBlob>> plan_request(blobs::BlobStore* store,
                                                    const Request& request);

// Runs until the connection ended and every request on it is over, on the mux's strand. The
// handshake is done and proved the peer's id; the mux is started and registered by the caller so
// that shutting down can abort it.
boost::asio::awaitable<void> serve_connection(ProviderContext& context, std::shared_ptr<Mux> mux, EndpointId peer);

}  // namespace montaro::engine::net::detail
