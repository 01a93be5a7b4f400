#include "engine/net/detail/requester.hpp"

#include <fmt/format.h>

#include "engine/collection.hpp"
#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net::detail {

namespace {

// What one stream may hold before the connection stops reading: a few data pieces.
constexpr std::size_t inbox_limit = 4 * 1024 * 1024;
// Received bytes are written to the store in runs of this size.
constexpr std::size_t write_run = 1024 * 1024;

base::Error protocol_error(std::string text) { return base::Error(std::move(text), base::ErrorKind::interrupted); }

}  // namespace

bool Inbox::push(InFrame frame) {
  std::lock_guard lock(mutex_);
  if (closed_) return true;
  bytes_ += frame.payload.size();
  frames_.push_back(std::move(frame));
  ready_.notify_one();
  if (bytes_ >= inbox_limit) full_ = true;
  return !full_;
}

std::optional<InFrame> Inbox::pop() {
  std::function<void()> resume;
  std::optional<InFrame> out;
  {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty()) return std::nullopt;
    out = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= out->payload.size();
    if (full_ && bytes_ < inbox_limit / 2) {
      full_ = false;
      resume = resume_;
    }
  }
  if (resume) resume();
  return out;
}

void Inbox::close(base::Error why) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  why_ = std::move(why);
  ready_.notify_all();
}

base::Error Inbox::why() const {
  std::lock_guard lock(mutex_);
  return why_;
}

namespace {

// Checks one request's answer against what was asked and writes it into the store.
class PeerRequestStream : public RequestStream {
 public:
  PeerRequestStream(std::shared_ptr<PeerConnection> connection, std::shared_ptr<Inbox> inbox, std::uint32_t stream,
                    BlobStore& store, const Request& request)
      : connection_(std::move(connection)), inbox_(std::move(inbox)), stream_(stream), store_(store), request_(request) {}

  ~PeerRequestStream() override {
    if (!ended_) connection_->reset(stream_);
    connection_->forget(stream_);
  }

  std::optional<RequestItem> next() override {
    if (ended_) return std::nullopt;
    for (;;) {
      auto frame = inbox_->pop();
      if (!frame) return fail(inbox_->why(), false);
      switch (frame->kind) {
        case FrameKind::blob: {
          if (auto s = begin_blob(frame->payload); !s) return fail(std::move(s).error());
          continue;
        }
        case FrameKind::data: {
          auto progress = take_data(frame->payload);
          if (!progress) return fail(std::move(progress).error());
          return RequestItem(RequestProgress{payload_});
        }
        case FrameKind::end: {
          if (auto s = end_blob(); !s) return fail(std::move(s).error());
          if (auto s = check_left_out(std::nullopt); !s) return fail(std::move(s).error());
          ended_ = true;
          return RequestItem(RequestDone{payload_});
        }
        case FrameKind::reset: {
          auto reset = parse_code_reason(frame->payload);
          if (!reset) return fail(std::move(reset).error(), false);
          base::Error why(fmt::format("reset by peer: error {} ({})", reset->code, reset->reason),
                          reset->code == reset_permission ? base::ErrorKind::not_allowed : base::ErrorKind::interrupted);
          return fail(std::move(why), false);
        }
        default:
          return fail(protocol_error("the peer sent an unexpected frame"));
      }
    }
  }

 private:
  struct Current {
    std::uint64_t position = 0;
    Hash hash;
    std::uint64_t size = 0;
    RangeSet wanted;
    std::size_t range = 0;      // the wanted range being received
    std::uint64_t cursor = 0;   // the next byte expected
    bool writing = false;       // false when the store already holds the blob
    bool in_memory = false;     // small and wanted whole: checked and added in one piece
    std::vector<std::uint8_t> run;  // received bytes not yet written, ending at `cursor`
    // Set when the blob's bytes reach the store in order up to its end: they are hashed as they
    // are written, so the blob is checked at its last byte without reading it again.
    std::optional<Blake3Hasher> hasher;
  };

  const RangeSpec& spec() const {
    if (const auto* fetch = std::get_if<FetchRequest>(&request_)) return fetch->ranges;
    return std::get<FetchManyRequest>(request_).ranges;
  }

  // The hash wanted at a position, and how many positions there are.
  base::Result<std::optional<Hash>> expected_at(std::uint64_t position) {
    if (const auto* many = std::get_if<FetchManyRequest>(&request_)) {
      if (position >= many->hashes.size()) return std::optional<Hash>();
      return std::optional<Hash>(many->hashes[position]);
    }
    const auto& fetch = std::get<FetchRequest>(request_);
    if (position == 0) return std::optional<Hash>(fetch.hash);
    if (!children_) {
      auto sequence = store_.read(fetch.hash);
      if (!sequence) return base::fail(protocol_error(fmt::format("blob {} is not here to list its children", fetch.hash.to_hex())));
      auto children = split_hash_sequence(*sequence);
      if (!children) return base::fail(protocol_error(fmt::format("blob {} is not a hash sequence", fetch.hash.to_hex())));
      children_ = std::move(*children);
    }
    if (position - 1 >= children_->size()) return std::optional<Hash>();
    return std::optional<Hash>((*children_)[position - 1]);
  }

  std::uint64_t position_count() {
    if (const auto* many = std::get_if<FetchManyRequest>(&request_)) return many->hashes.size();
    if (!reaches_children(spec())) return 1;
    if (!expected_at(1)) return 1;
    return children_ ? children_->size() + 1 : 1;
  }

  // Every wanted position before `until` (or all) must have been sent.
  base::Status check_left_out(std::optional<std::uint64_t> until) {
    std::uint64_t end = until ? *until : position_count();
    for (std::uint64_t p = next_position_; p < end; ++p) {
      if (spec().at(p).empty()) continue;
      auto hash = expected_at(p);
      if (!hash) return base::fail(std::move(hash).error());
      if (!*hash) break;
      return base::fail(protocol_error(fmt::format("the sender left out blob {}", (*hash)->to_hex())));
    }
    return {};
  }

  base::Status begin_blob(std::span<const std::uint8_t> payload) {
    if (auto s = end_blob(); !s) return s;
    auto head = parse_blob(payload);
    if (!head) return base::fail(protocol_error(head.error().full_text()));
    if (head->position < next_position_) return base::fail(protocol_error("the sender sent blobs out of order"));
    auto expected = expected_at(head->position);
    if (!expected) return base::fail(std::move(expected).error());
    if (!*expected || **expected != head->hash || spec().at(head->position).empty())
      return base::fail(protocol_error(fmt::format("the sender sent blob {}, which was not asked for", head->hash.to_hex())));
    if (auto s = check_left_out(head->position); !s) return s;
    next_position_ = head->position + 1;

    Current blob;
    blob.position = head->position;
    blob.hash = head->hash;
    blob.size = head->size;
    blob.wanted = clipped(spec().at(head->position), head->size);
    blob.cursor = blob.wanted.empty() ? 0 : blob.wanted.ranges.front().start;
    auto status = store_.status(head->hash);
    if (!status) return base::fail(std::move(status).error());
    if (status->state != BlobState::absent && status->size != head->size)
      return base::fail(protocol_error(fmt::format("the sender gives blob {} another size", head->hash.to_hex())));
    blob.writing = status->state != BlobState::complete;
    // A small blob wanted whole is checked before anything of it is written.
    blob.in_memory = status->state == BlobState::absent && head->size <= write_run &&
                     blob.wanted == RangeSet{{ByteRange{0, head->size}}};
    if (status->state == BlobState::absent && !blob.in_memory) {
      if (auto s = store_.begin_partial(head->hash, head->size); !s) return s;
    }
    if (blob.writing && !blob.in_memory) start_hashing(blob);
    current_ = std::move(blob);
    return {};
  }

  // Possible when one wanted range runs to the blob's end and the store holds everything before
  // it: those bytes are read once now, the rest is hashed as it arrives. Otherwise (gaps, several
  // ranges) the store reads the whole blob when it completes.
  void start_hashing(Current& blob) {
    if (blob.size == 0 || blob.wanted.ranges.size() != 1 || blob.wanted.ranges.front().end != blob.size) return;
    const std::uint64_t from = blob.wanted.ranges.front().start;
    Blake3Hasher hasher;
    if (from > 0) {
      auto present = store_.present_ranges(blob.hash);
      if (!present || present->empty() || present->front().start != 0 || present->front().end < from) return;
      if (!store_.hash_partial(blob.hash, from, hasher)) return;
    }
    blob.hasher = std::move(hasher);
  }

  base::Result<bool> take_data(std::span<const std::uint8_t> payload) {
    auto piece = parse_data(payload);
    if (!piece) return base::fail(protocol_error(piece.error().full_text()));
    if (!current_) return base::fail(protocol_error("the sender sent data before a blob"));
    Current& blob = *current_;
    const std::uint64_t length = piece->bytes.size();
    if (piece->offset > blob.size || length > blob.size - piece->offset)
      return base::fail(protocol_error(fmt::format("the sender sent more bytes than it announced for blob {}", blob.hash.to_hex())));
    if (blob.range >= blob.wanted.ranges.size() || piece->offset != blob.cursor ||
        length > blob.wanted.ranges[blob.range].end - blob.cursor)
      return base::fail(protocol_error(fmt::format("the sender sent bytes of blob {} that were not asked for", blob.hash.to_hex())));
    if (blob.writing) {
      blob.run.insert(blob.run.end(), piece->bytes.begin(), piece->bytes.end());
    }
    blob.cursor += length;
    payload_ += length;
    if (blob.cursor == blob.wanted.ranges[blob.range].end || blob.run.size() >= write_run) {
      if (auto s = flush(); !s) return base::fail(std::move(s).error());
    }
    if (blob.cursor == blob.wanted.ranges[blob.range].end && ++blob.range < blob.wanted.ranges.size())
      blob.cursor = blob.wanted.ranges[blob.range].start;
    return true;
  }

  base::Status flush() {
    Current& blob = *current_;
    if (!blob.writing || blob.in_memory || blob.run.empty()) return {};
    if (blob.hasher) blob.hasher->update(blob.run);
    auto s = store_.write_partial(blob.hash, blob.cursor - blob.run.size(), blob.run);
    blob.run.clear();
    return s;
  }

  base::Status end_blob() {
    if (!current_) return {};
    Current& blob = *current_;
    if (blob.range < blob.wanted.ranges.size())
      return base::fail(protocol_error(fmt::format("the sender's data of blob {} ended early", blob.hash.to_hex())));
    if (blob.in_memory) {
      std::string_view bytes(reinterpret_cast<const char*>(blob.run.data()), blob.run.size());
      bool matches = blake3_of(bytes) == blob.hash;
      Hash hash = blob.hash;
      auto added = matches ? store_.add_bytes(bytes) : base::Result<TempTag>(base::fail("no match"));
      current_.reset();
      if (!matches) return base::fail(protocol_error(fmt::format("blob {} does not match its hash", hash.to_hex())));
      if (!added) return base::fail(std::move(added).error());
      return {};
    }
    if (auto s = flush(); !s) return s;
    Hash hash = blob.hash;
    std::uint64_t size = blob.size;
    bool writing = blob.writing;
    std::optional<Hash> streamed;
    if (blob.hasher) streamed = blob.hasher->finish();
    current_.reset();
    if (!writing) return {};
    if (streamed) {
      if (*streamed != hash) {
        (void)store_.discard_partial(hash);
        return base::fail(protocol_error(fmt::format("blob {} does not match its hash", hash.to_hex())));
      }
      if (auto s = store_.finish_checked_partial(hash); !s) return base::fail(protocol_error(s.error().full_text()));
      return {};
    }
    auto present = store_.present_ranges(hash);
    if (!present) return base::fail(std::move(present).error());
    const bool whole = size == 0 || (present->size() == 1 && present->front().start == 0 && present->front().end == size);
    if (!whole) return {};
    // A blob that fails its check is dropped by the store.
    if (auto s = store_.finish_partial(hash); !s) return base::fail(protocol_error(s.error().full_text()));
    return {};
  }

  std::optional<RequestItem> fail(base::Error why, bool tell_peer = true) {
    if (current_ && current_->writing && !current_->in_memory) {
      // Data from a sender that broke the protocol is not kept for a later attempt.
      if (tell_peer) (void)store_.discard_partial(current_->hash);
      else (void)flush();
    }
    current_.reset();
    if (tell_peer) connection_->reset(stream_);
    ended_ = true;
    return RequestItem(std::move(why));
  }

  std::shared_ptr<PeerConnection> connection_;
  std::shared_ptr<Inbox> inbox_;
  std::uint32_t stream_;
  BlobStore& store_;
  Request request_;
  std::optional<std::vector<Hash>> children_;
  std::optional<Current> current_;
  std::uint64_t next_position_ = 0;
  std::uint64_t payload_ = 0;
  bool ended_ = false;
};

// A request on a connection that is already gone.
class FailedStream : public RequestStream {
 public:
  explicit FailedStream(base::Error why) : why_(std::move(why)) {}
  std::optional<RequestItem> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    return RequestItem(why_);
  }

 private:
  base::Error why_;
  bool done_ = false;
};

}  // namespace

PeerConnection::PeerConnection(std::shared_ptr<Mux> mux, EndpointId remote, Route route)
    : mux_(std::move(mux)), remote_(remote), route_(route) {}

PeerConnection::~PeerConnection() { mux_->abort(base::Error("connection dropped")); }

base::Status PeerConnection::start(std::chrono::milliseconds timeout) {
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  mux_->start(
      [weak](InFrame frame) {
        auto self = weak.lock();
        return self ? self->on_frame(std::move(frame)) : true;
      },
      [weak](const base::Error& why) {
        if (auto self = weak.lock()) self->on_closed(why);
      });
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, timeout, [&] { return accepted_.has_value(); })) {
    lock.unlock();
    mux_->abort(base::Error("no answer"));
    return base::fail("the peer did not answer");
  }
  return *accepted_;
}

bool PeerConnection::on_frame(InFrame frame) {
  std::shared_ptr<Inbox> inbox;
  {
    std::lock_guard lock(mutex_);
    if (frame.stream == 0) {
      if (frame.kind == FrameKind::accept && !accepted_) {
        accepted_ = base::Status();
        answered_.notify_all();
      }
      return true;
    }
    auto found = inboxes_.find(frame.stream);
    if (found == inboxes_.end()) return true;  // a stream given up: its remaining frames go
    inbox = found->second;
  }
  return inbox->push(std::move(frame));
}

void PeerConnection::on_closed(const base::Error& why) {
  std::map<std::uint32_t, std::shared_ptr<Inbox>> inboxes;
  {
    std::lock_guard lock(mutex_);
    gone_ = why;
    if (!accepted_) accepted_ = base::Status(base::fail(why));
    answered_.notify_all();
    inboxes = inboxes_;
  }
  for (auto& [stream, inbox] : inboxes) inbox->close(why);
}

std::unique_ptr<RequestStream> PeerConnection::execute(BlobStore& store, const Request& request) {
  auto inbox = std::make_shared<Inbox>();
  std::uint32_t stream = 0;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return std::make_unique<FailedStream>(*gone_);
    stream = ++next_stream_;
    inboxes_[stream] = inbox;
  }
  inbox->set_resume([mux = mux_] { mux->resume_reading(); });
  if (!mux_->send(make_request_frame(stream, request))) {
    forget(stream);
    std::lock_guard lock(mutex_);
    return std::make_unique<FailedStream>(gone_ ? *gone_ : base::Error("connection closed", base::ErrorKind::interrupted));
  }
  return std::make_unique<PeerRequestStream>(shared_from_this(), std::move(inbox), stream, store, request);
}

void PeerConnection::forget(std::uint32_t stream) {
  {
    std::lock_guard lock(mutex_);
    inboxes_.erase(stream);
  }
  // It may have paused reading while full.
  mux_->resume_reading();
}

void PeerConnection::reset(std::uint32_t stream) {
  if (mux_->is_open()) mux_->send(make_code_frame(FrameKind::reset, stream, reset_cancelled, "cancelled"));
}

void PeerConnection::close(std::uint32_t code, std::string_view reason) {
  mux_->close(code, reason);
  std::map<std::uint32_t, std::shared_ptr<Inbox>> inboxes;
  {
    std::lock_guard lock(mutex_);
    if (!gone_) gone_ = base::Error(fmt::format("connection closed: {} (code {})", reason, code), base::ErrorKind::interrupted);
    inboxes = inboxes_;
  }
  for (auto& [stream, inbox] : inboxes) inbox->close(*gone_);
}

}  // namespace montaro::engine::net::detail
