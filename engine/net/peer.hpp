#pragma once
// The peer-to-peer layer the engine speaks through, kept behind these interfaces so that another
// transport can replace it: an endpoint that dials and accepts connections whose peer id is proven
// by the handshake, and the blob protocol over them — the requesting side executes requests into a
// local blob store, the serving side (the provider) puts every connection and request to the engine
// first and reports what happens to each blob it sends.
//
// Threading: the endpoint runs everything on a small fixed set of its own threads, as coroutines on
// one strand per connection; the number of threads never grows with connections. The calls here
// post onto those strands and block once, at the edge, for the answer (`connect` for the dial,
// `RequestStream::next` for the next item, a stream's destructor until its request stopped), so
// callers run them on the runtime's blocking pool or their own threads, never on the endpoint's.
// The provider's channel and its replies may be served by threads or by coroutines.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/executors.hpp"
#include "base/timers.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/events.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/net/channel.hpp"

namespace montaro::engine::net {

using EndpointId = std::array<std::uint8_t, 32>;

// The protocol name both sides agree on for blob transfers.
inline constexpr std::string_view blobs_alpn = "montaro/blobs/1";

// Close codes and reasons of a connection as the engine uses them.
inline constexpr std::uint32_t close_done = 0;       // reason "done"
inline constexpr std::uint32_t close_cancelled = 1;  // reason "cancelled"

// A set of byte ranges of one blob's content, sorted and disjoint. `all()` covers every byte.
struct RangeSet {
  std::vector<blobs::ByteRange> ranges;
  static RangeSet all();
  static RangeSet none() { return {}; }
  bool empty() const { return ranges.empty(); }
  bool operator==(const RangeSet&) const = default;
};

// Which parts of a request are wanted: a list of (first position, ranges) entries in increasing
// position order; a position takes the ranges of the last entry at or before it. Position 0 is the
// requested blob; when that blob is a hash sequence, position k + 1 is its k-th child.
struct RangeSpec {
  struct Entry {
    std::uint64_t position = 0;
    RangeSet ranges;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;

  const RangeSet& at(std::uint64_t position) const;  // none() before the first entry
  // The requested blob alone, whole: {0: all}, {1: none}.
  static RangeSpec blob();
  // The hash sequence and every child, whole: {0: all}.
  static RangeSpec everything();
  bool operator==(const RangeSpec&) const = default;
};

struct FetchRequest {
  blobs::Hash hash;
  RangeSpec ranges;
};

// One hash per position; each position's ranges select what of that blob is wanted.
struct FetchManyRequest {
  std::vector<blobs::Hash> hashes;
  RangeSpec ranges;
};

using Request = std::variant<FetchRequest, FetchManyRequest>;

// ---- the requesting side ----

// Items of a running request, in order: progress while data arrives, then exactly one of done or
// error. A refusal by the sharing PC is an error of kind `not_allowed`.
struct RequestProgress {
  std::uint64_t offset = 0;  // payload bytes received so far by this request
};
struct RequestDone {
  std::uint64_t payload_bytes = 0;  // payload bytes this request read
};
using RequestItem = std::variant<RequestProgress, RequestDone, base::Error>;

class RequestStream {
 public:
  virtual ~RequestStream() = default;
  // Empty when the stream ended (after done or error, or cut off).
  virtual std::optional<RequestItem> next() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual EndpointId remote_id() const = 0;
  // The path the connection uses now.
  virtual blobs::Route route() const = 0;
  // Asks the peer for the request's parts and writes each verified byte into the store (a blob
  // that fails its BLAKE3 check is not kept). The caller asks only for what the store lacks
  // (`missing_parts`). Requests run one after another per caller; several callers may share one
  // connection.
  virtual std::unique_ptr<RequestStream> execute(blobs::BlobStore& store,
                                                 const Request& request) = 0;
  virtual void close(std::uint32_t code, std::string_view reason) = 0;
};

// What of the request the store does not hold yet; none when it holds everything.
base::Result<std::optional<Request>> missing_parts(blobs::BlobStore& store, const Request& request);

// ---- the serving side ----

// `no_right` refuses as `refuse` does, telling the peer its person may not have what it asked for,
// so it stops asking instead of waiting for this PC to catch up.
enum class Answer { allow, refuse, go_on, no_right };

// Per-blob updates of an allowed fetch, in order: started, progress…, then completed or aborted
// once the request is over; the stream then ends.
struct TransferStarted {
  std::uint64_t index = 0;  // the blob's position in the request
  blobs::Hash hash;
  std::uint64_t size = 0;
};
struct TransferProgress {
  std::uint64_t end_offset = 0;
};
struct TransferCompleted {};
struct TransferAborted {};
using TransferUpdate = std::variant<TransferStarted, TransferProgress, TransferCompleted, TransferAborted>;
using UpdateStream = Channel<TransferUpdate>;

struct ConnectionOpened {
  std::uint64_t connection_id = 0;
  std::optional<EndpointId> endpoint;  // the id the handshake proved
};
struct ConnectionClosed {
  std::uint64_t connection_id = 0;
};
struct FetchRequested {
  std::uint64_t connection_id = 0;
  std::uint64_t request_id = 0;
  blobs::Hash hash;
  RangeSpec ranges;
  std::shared_ptr<UpdateStream> updates;
};
struct FetchManyRequested {
  std::uint64_t connection_id = 0;
  std::uint64_t request_id = 0;
  std::vector<blobs::Hash> hashes;
  RangeSpec ranges;
  std::shared_ptr<UpdateStream> updates;
};
struct ObserveRequested {
  std::uint64_t connection_id = 0;
  blobs::Hash hash;
};
struct PushRequested {};
struct ThrottleQuery {};
using ProviderEventData = std::variant<ConnectionOpened, ConnectionClosed, FetchRequested, FetchManyRequested,
                                       ObserveRequested, PushRequested, ThrottleQuery>;

// `answer` is null for events that expect none (connection closed).
struct ProviderEvent {
  ProviderEventData data;
  std::shared_ptr<Reply<Answer>> answer;
};
using ProviderEvents = Channel<ProviderEvent>;

// ---- the endpoint ----

struct EndpointOptions {
  blobs::NodeKey key;
  // Where incoming connections are accepted; port 0 picks one. Empty: no direct listener.
  std::optional<blobs::SocketAddress> listen;
  // The relay this node registers with and dials through (an http(s) URL of the service); the
  // first choice when `fallback_relays` follow.
  std::optional<std::string> relay_url;
  // The session token the relay asks for.
  std::string relay_token;
  // The store the provider serves from; null serves nothing.
  blobs::BlobStore* store = nullptr;
  // When set, the provider asks the engine before every connection and request; otherwise it
  // serves every peer.
  std::shared_ptr<ProviderEvents> events;
  // A PEM file of CA certificates an https relay's certificate may chain to besides the system's
  // (a test CA); empty: the system's only.
  std::string relay_ca_file;
  // How long a request on a connection this node dialed may hear nothing of the peer before the
  // connection counts as broken.
  std::chrono::milliseconds silence_limit{10000};
  // What the endpoint's deadlines, back-offs and pauses count on; none: real timers on its own
  // threads.
  std::shared_ptr<base::Timers> timers = nullptr;
  // Tried in order when `relay_url` can't be reached; the first that registers this node is the
  // one it uses.
  std::vector<std::string> fallback_relays = {};
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual EndpointId id() const = 0;
  // This node's address: its id, relay and direct addresses.
  virtual blobs::EndpointAddress address() const = 0;
  // Whether peers outside this PC can reach it (a relay is connected or a direct address is
  // public).
  virtual bool reachable_from_outside() const = 0;
  // Why the link to this node's relay is down, when its last try failed; empty while it works.
  virtual std::optional<base::Error> relay_error() const = 0;
  // The relay this node uses: the one it registered with last, or before any did, the first it
  // tries. None without relays. It is the relay of `address()`.
  virtual std::optional<std::string> relay_in_use() const { return address().relay_url; }
  // Replaces the relays, in order of preference, and the session token they ask for: the link
  // moves to the first of them that can be reached. Empty: no relay from now on. Answers at once;
  // the link follows on the endpoint's threads.
  virtual base::Status use_relays(std::vector<std::string> urls, std::string token) {
    (void)urls;
    (void)token;
    return base::fail("this endpoint keeps no relay link");
  }
  // Direct addresses first, then the relay. Fails when the peer's handshake proves another id.
  virtual base::Result<std::shared_ptr<Connection>> connect(const blobs::EndpointAddress& peer,
                                                            std::string_view alpn) = 0;
  // Stops accepting, closes every connection and the relay link.
  virtual void shutdown() = 0;
  // The paths of the connections the peer has open to this node now, one entry per connection;
  // empty when it has none or the endpoint can't tell.
  virtual std::vector<blobs::Route> open_paths(const EndpointId& peer) const {
    (void)peer;
    return {};
  }
};

// The endpoint runs its coroutines and blocking steps on `executors`, whose owner stops them only
// after the endpoint has shut down.
base::Result<std::unique_ptr<Endpoint>> bind_endpoint(base::Executors executors, EndpointOptions options);

}  // namespace montaro::engine::net
