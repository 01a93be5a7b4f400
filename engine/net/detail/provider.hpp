#pragma once
// The serving side of one accepted connection: asks the engine (when it listens) about the
// connection and each request, then streams the allowed blobs from the store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/detail/mux.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

struct ProviderContext {
  BlobStore* store = nullptr;
  std::shared_ptr<ProviderEvents> events;
  std::atomic<std::uint64_t> next_connection_id{0};
  std::atomic<std::uint64_t> next_request_id{0};
};

// One blob of an answer: its position in the request and its hash.
struct PlannedBlob {
  std::uint64_t position = 0;
  Hash hash;
};

// The blobs a request wants, in the order they are sent; a request that reaches into a hash
// sequence's children needs that sequence in the store.
base::Result<std::vector<PlannedBlob>> plan_request(BlobStore* store, const Request& request);

// Runs until the connection ends; blocks the calling thread. The handshake is done and proved
// the peer's id. The mux is registered by the caller so that shutting down can close it.
void serve_connection(ProviderContext& context, const std::shared_ptr<Mux>& mux, const EndpointId& peer);

}  // namespace montaro::engine::net::detail
