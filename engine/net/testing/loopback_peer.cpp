/*
 * Serves blob requests inside the process, copying from a peer's store into the requester's store
 * one piece per call. connect() finds the peer by id, puts the connection to the provider channel
 * if there is one, and returns a connection whose execute() makes a stream. The stream does no
 * work until its first next(), which records the request, asks for permission and plans the blobs;
 * from then on blobs are opened, written and closed in plan order. Connections and streams hold
 * the peer by reference, so it must outlive them. Its counters and logs sit behind one mutex.
 */
#include "engine/net/testing/loopback_peer.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "base/try.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net {
namespace testing {

base::Error permission_error() {
  return base::Error("stream reset by the sender", blobs::TransferError::not_allowed)
      .caused_by("permission (code 1)");
}

namespace {

// Puts one event to the provider and waits on the calling thread for the answer. An empty result
// means the channel did not take the event; callers compare with Answer::allow, so that counts as
// a refusal.
std::optional<Answer> ask(ProviderEvents& events, ProviderEventData data) {
  auto reply = std::make_shared<Reply<Answer>>();
  if (!events.send({std::move(data), reply})) return std::nullopt;
  return reply->wait();
}

}  // namespace

LoopbackPeer::LoopbackPeer(EndpointId id, blobs::BlobStore& store,
                           std::shared_ptr<ProviderEvents> events)
    : id_(id), store_(store), events_(std::move(events)) {}

// The socket address is a fixed placeholder: connect() looks only at the id.
blobs::EndpointAddress LoopbackPeer::address() const {
  blobs::EndpointAddress a;
  a.id = id_;
  a.direct.push_back(*blobs::SocketAddress::parse("127.0.0.1:1"));
  return a;
}

std::vector<Request> LoopbackPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
// Returns a copy made under the lock, so the caller can walk it while more closes are recorded.
std::vector<CloseRecord> LoopbackPeer::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}
std::size_t LoopbackPeer::open_connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(open_);
}
// Increments before returning, so the first id is 1 and 0 is not handed out.
std::uint64_t LoopbackPeer::next_connection_id() {
  std::lock_guard lock(mutex_);
  return ++connection_ids_;
}
std::uint64_t LoopbackPeer::next_request_id() {
  std::lock_guard lock(mutex_);
  return ++request_ids_;
}
void LoopbackPeer::note_request(const Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}
void LoopbackPeer::note_close(std::uint32_t code, std::string_view reason) {
  std::lock_guard lock(mutex_);
  closes_.push_back({code, std::string(reason)});
}
// Called with 1 and -1 by a connection's constructor and destructor, which keeps the count from
// going below zero.
void LoopbackPeer::note_open(int delta) {
  std::lock_guard lock(mutex_);
  open_ += delta;
}

// One request served piece by piece: each next() writes at most one piece into the requester's
// store, so everything the test does between items happens between pieces.
class LoopbackStream final : public RequestStream {
 public:
  LoopbackStream(LoopbackPeer& peer, std::uint64_t connection_id, blobs::BlobStore& into,
                 Request request)
      : peer_(peer), connection_id_(connection_id), into_(into), request_(std::move(request)) {}
  // A stream dropped halfway reports its transfer as aborted; after a normal end the updates are
  // already gone and this does nothing.
  ~LoopbackStream() override { end_updates(false); }

  // Once the stream has ended, by result, error or truncation, further calls return nullopt.
  // Preparation runs once, on the first call, so a refusal arrives as the first item.
  std::optional<RequestItem> next() override {
    if (ended_) return std::nullopt;
    if (!prepared_) {
      prepared_ = true;
      if (auto refused = prepare()) return finish(std::move(*refused));
    }
    // Opening and closing a blob yield no item of their own, so the loop goes on until there is a
    // piece, an error or the final result. A request whose blobs are all held already therefore
    // goes straight to RequestDone.
    for (;;) {
      if (blob_ == plan_.size()) {
        end_updates(true);
        ended_ = true;
        return RequestDone{payload_};
      }
      Planned& p = plan_[blob_];
      if (!open_) {
        if (auto st = open_blob(p); !st) return finish(std::move(st).error());
        continue;
      }
      if (range_ == todo_.size()) {
        if (auto st = close_blob(p); !st) return finish(std::move(st).error());
        continue;
      }
      return write_piece(p);
    }
  }

 private:
  // One blob to send. The position is its index in a many-blob request; in a single fetch the root
  // is 0 and child k is k + 1.
  struct Planned {
    std::uint64_t position = 0;
    blobs::Hash hash;
    RangeSet ranges;
  };

  // Returns the error that ends the request, or nullopt once plan_ is filled. The request is
  // recorded first, so refused ones show up in requests() too.
  std::optional<base::Error> prepare() {
    peer_.note_request(request_);
    if (peer_.faults.refuse_requests) return permission_error();
    std::uint64_t request_id = peer_.next_request_id();
    if (peer_.events_) {
      updates_ = std::make_shared<UpdateStream>(64);
      ProviderEventData data;
      if (const auto* one = std::get_if<FetchRequest>(&request_))
        data = FetchRequested{connection_id_, request_id, one->hash, one->ranges, updates_};
      else {
        const auto& many = std::get<FetchManyRequest>(request_);
        data = FetchManyRequested{connection_id_, request_id, many.hashes, many.ranges, updates_};
      }
      const std::optional<Answer> answer = ask(*peer_.events_, std::move(data));
      // An empty answer also differs from allow and ends in the permission error.
      if (answer != Answer::allow) {
        // Dropped without a closing update, so the end_updates() call inside finish() finds
        // nothing to send for a transfer that never began.
        updates_.reset();
        if (answer == Answer::no_right)
          return base::Error("stream reset by the sender", blobs::TransferError::no_right)
              .caused_by("no right (code 3)");
        return permission_error();
      }
    }
    if (const auto* many = std::get_if<FetchManyRequest>(&request_)) {
      for (std::size_t i = 0; i < many->hashes.size(); ++i)
        plan_.push_back({i, many->hashes[i], many->ranges.at(i)});
      return std::nullopt;
    }
    const auto& one = std::get<FetchRequest>(request_);
    plan_.push_back({0, one.hash, one.ranges.at(0)});
    // The root is read here only if the ranges go past it. With two children the plan holds
    // positions 0, 1 and 2, each paired with the ranges at the same index.
    if (detail::reaches_children(one.ranges)) {
      auto sequence = peer_.store_.read(one.hash);
      if (!sequence) return base::Error("the sender has no such hash sequence");
      auto children = blobs::split_hash_sequence(*sequence);
      if (!children) return base::Error("the sender's hash sequence is malformed");
      for (std::size_t k = 0; k < children->size(); ++k)
        plan_.push_back({k + 1, (*children)[k], one.ranges.at(k + 1)});
    }
    return std::nullopt;
  }

  base::Status open_blob(const Planned& p) {
    todo_.clear();
    range_ = 0;
    // A blob with no ranges is skipped before the store is read, so the sender need not have it.
    if (p.ranges.empty()) {
      ++blob_;
      return {};
    }
    auto bytes = peer_.store_.read(p.hash);
    if (!bytes) return base::fail(base::Error("the sender does not have blob " + p.hash.to_hex()));
    data_ = std::move(*bytes);
    // Changes only this stream's buffer, not the peer's store; an empty blob has no byte to
    // change.
    if (peer_.faults.wrong_data && !data_.empty()) data_[0] = static_cast<char>(data_[0] ^ 0x5a);
    std::uint64_t size = data_.size();
    // Clamps the requested ranges to the blob and drops what lies beyond it. For 1000 bytes, 0 to
    // 4096 becomes 0 to 1000, while 1000 to 2000 becomes empty and is left out.
    for (auto r : p.ranges.ranges) {
      r.end = std::min(r.end, size);
      if (r.start < r.end) todo_.push_back(r);
    }
    send_update(TransferStarted{p.position, p.hash, size});
    // What the requester holds already is not written twice.
    MONTARO_TRY(auto held, into_.status(p.hash));
    if (held.state == blobs::BlobState::complete)
      todo_.clear();
    else if (auto st = into_.begin_partial(p.hash, size); !st)
      return st;
    offset_ = todo_.empty() ? 0 : todo_.front().start;
    open_ = true;
    return {};
  }

  // Finishes the blob only if the requester's store now has all of it. The store is asked, not
  // this request's ranges, so bytes from earlier requests count. With 20000 bytes, a single range
  // 0 to 20000 is whole; 0 to 16384 stays partial, and that is no error.
  base::Status close_blob(const Planned& p) {
    open_ = false;
    ++blob_;
    MONTARO_TRY(auto present, into_.present_ranges(p.hash));
    bool whole = data_.empty() || (present.size() == 1 && present.front().start == 0 &&
                                   present.front().end == data_.size());
    if (whole) return into_.finish_partial(p.hash);
    return {};
  }

  std::optional<RequestItem> write_piece(const Planned& p) {
    const blobs::ByteRange& r = todo_[range_];
    // Pieces do not cross a range's end: with a piece size of 16384, a range of 20000 bytes goes
    // out as 16384 and then 3616.
    std::uint64_t n = std::min<std::uint64_t>(peer_.piece_size, r.end - offset_);
    // Checked before writing, so the piece that would pass the limit is not stored. With a limit
    // of 20000 and pieces of 16384, the first is written and the second fails, as 32768 is over.
    if (peer_.faults.fail_after && payload_ + n > *peer_.faults.fail_after)
      return finish(base::Error("the connection was lost"));
    // The overlong last piece is refused whole, as the requester would.
    if (peer_.faults.extra_bytes && offset_ + n == r.end && range_ + 1 == todo_.size())
      return finish(base::Error("the sender sent more bytes than it announced"));
    std::span<const std::uint8_t> piece(
        reinterpret_cast<const std::uint8_t*>(data_.data()) + offset_, n);
    if (auto st = into_.write_partial(p.hash, offset_, piece); !st)
      return finish(std::move(st).error());
    offset_ += n;
    payload_ += n;
    // Carries the offset within this blob, while RequestProgress carries the request's total. It
    // must go out before offset_ jumps to the next range.
    send_update(TransferProgress{offset_});
    if (offset_ == r.end && ++range_ < todo_.size()) offset_ = todo_[range_].start;
    // This piece is still reported as progress; the next call returns nullopt with no result or
    // error.
    if (peer_.faults.truncate) {
      end_updates(false);
      ended_ = true;
    }
    if (peer_.on_piece) peer_.on_piece(payload_);
    return RequestProgress{payload_};
  }

  RequestItem finish(base::Error error) {
    end_updates(false);
    ended_ = true;
    return error;
  }

  void send_update(TransferUpdate update) {
    if (updates_) updates_->send(std::move(update));
  }

  // Sends the one closing update and lets go of the stream, so repeated calls are harmless.
  void end_updates(bool completed) {
    if (!updates_) return;
    updates_->send(completed ? TransferUpdate{TransferCompleted{}}
                             : TransferUpdate{TransferAborted{}});
    updates_->close();
    updates_.reset();
  }

  LoopbackPeer& peer_;
  std::uint64_t connection_id_;
  blobs::BlobStore& into_;
  Request request_;
  std::shared_ptr<UpdateStream> updates_;
  // Filled once by prepare(); blob_ is the index of the current entry.
  std::vector<Planned> plan_;
  bool prepared_ = false;
  bool ended_ = false;
  std::size_t blob_ = 0;
  bool open_ = false;
  std::string data_;
  std::vector<blobs::ByteRange> todo_;
  std::size_t range_ = 0;
  // Absolute position in data_, not relative to the current range.
  std::uint64_t offset_ = 0;
  // Bytes written over the whole request; it is not reset between blobs.
  std::uint64_t payload_ = 0;
};

class LoopbackConnection final : public Connection {
 public:
  LoopbackConnection(LoopbackPeer& peer, std::uint64_t id) : peer_(peer), id_(id) {
    peer_.note_open(1);
  }
  // Lowers the count before sending the event, so whoever receives ConnectionClosed already sees
  // the connection gone.
  ~LoopbackConnection() override {
    peer_.note_open(-1);
    if (peer_.events_) peer_.events_->send({ConnectionClosed{id_}, nullptr});
  }

  EndpointId remote_id() const override { return peer_.id(); }
  blobs::Route route() const override { return peer_.route.load(); }
  std::unique_ptr<RequestStream> execute(blobs::BlobStore& store, const Request& request) override {
    return std::make_unique<LoopbackStream>(peer_, id_, store, request);
  }
  // Only records the call; the connection counts as open until it is destroyed.
  void close(std::uint32_t code, std::string_view reason) override {
    peer_.note_close(code, reason);
  }

 private:
  LoopbackPeer& peer_;
  std::uint64_t id_;
};

// Keeps a plain pointer, so the peer must outlive the endpoint's use of it. A second peer with the
// same id replaces the first.
void LoopbackEndpoint::add_peer(LoopbackPeer& peer) { peers_[peer.id()] = &peer; }

blobs::EndpointAddress LoopbackEndpoint::address() const {
  blobs::EndpointAddress a;
  a.id = id_;
  return a;
}

base::Result<std::shared_ptr<Connection>> LoopbackEndpoint::connect(
    const blobs::EndpointAddress& address, std::string_view alpn) {
  if (connect_error) return base::fail(*connect_error);
  if (alpn != blobs_alpn) return base::fail("the peer does not speak " + std::string(alpn));
  auto it = peers_.find(address.id);
  if (it == peers_.end()) return base::fail("no route to the peer");
  LoopbackPeer& peer = *it->second;
  if (peer.faults.refuse_connections) return base::fail(permission_error());
  std::uint64_t id = peer.next_connection_id();
  if (peer.events_ && ask(*peer.events_, ConnectionOpened{id, id_}) != Answer::allow) {
    // No connection object exists yet to report the close, so the refused id is closed here.
    peer.events_->send({ConnectionClosed{id}, nullptr});
    return base::fail(permission_error());
  }
  return std::shared_ptr<Connection>(std::make_shared<LoopbackConnection>(peer, id));
}

}  // namespace testing
}  // namespace montaro::engine::net
