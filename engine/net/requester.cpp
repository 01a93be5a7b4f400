#include "engine/net/detail/requester.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "base/resume_on.hpp"
#include "base/run_together.hpp"
#include "base/spawn_blocking.hpp"
#include "base/timer_wait.hpp"
#include "base/try.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/detail/on_strand.hpp"
#include "engine/blobs/detail/sha256.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using base::spawn_blocking;
using blobs::detail::expect_on;

namespace {

// What one request may have waiting unchecked before the connection stops reading: a few pieces.
constexpr std::size_t inbox_limit = 4 * 1024 * 1024;
// Items a request makes ahead of its caller before it waits for the caller to take them.
constexpr std::size_t item_room = 4;
// Received bytes are checked in steps of about this size; small blobs up to it are checked whole
// in memory before they are written.
constexpr std::size_t write_run = 1024 * 1024;
// A large blob's bytes are written and hashed in runs of at most this size.
constexpr std::size_t flush_run = 2 * 1024 * 1024;

base::Error protocol_error(std::string text) {
  return base::Error(std::move(text), blobs::TransferError::interrupted);
}

// Checks one request's answer against what was asked and writes it into the store. Runs only in
// blocking steps, one after another. Within a step, a run of a large blob is hashed (BLAKE3 and
// SHA-256) and written side by side on the blocking pool, straight from the frames it came in.
class AnswerCheck {
 public:
  AnswerCheck(blobs::BlobStore& store, asio::thread_pool& pool, Request request,
              std::function<void()> reset_peer)
      : store_(store),
        pool_(pool),
        request_(std::move(request)),
        reset_peer_(std::move(reset_peer)) {}

  // What a batch of frames came to: the latest progress, and the last item once the request is
  // over (done or an error).
  struct Step {
    std::optional<RequestProgress> progress;
    std::optional<RequestItem> last;
  };

  // The frames stay the caller's: nothing refers to their bytes once this returns.
  Step take(std::vector<InFrame>& frames) {
    Step step = take_frames(frames);
    if (!step.last) {
      if (auto s = flush(); !s) step.last = fail(std::move(s).error());
    }
    // Small blobs that passed their check are kept, whatever came after them.
    if (auto s = keep_small();
        !s && (!step.last || !std::holds_alternative<base::Error>(*step.last)))
      step.last = fail(std::move(s).error());
    return step;
  }

  // Ends the request with the error. A sender that broke the protocol is told, and nothing of the
  // blob it was sending is kept; otherwise what arrived is kept for a later attempt.
  RequestItem fail(base::Error why, bool tell_peer = true) {
    if (current_ && current_->writing && !current_->in_memory) {
      if (tell_peer) {
        (void)store_.discard_partial(current_->hash);
      } else {
        (void)flush();
        (void)current_->writer.record();
      }
    }
    current_.reset();
    pieces_.clear();
    if (tell_peer) reset_peer_();
    ended_ = true;
    return RequestItem(std::move(why));
  }

  bool ended() const { return ended_; }

 private:
  struct Current {
    std::uint64_t position = 0;
    blobs::Hash hash;
    std::uint64_t size = 0;
    RangeSet wanted;
    std::size_t range = 0;          // the wanted range being received
    std::uint64_t cursor = 0;       // the next byte expected
    bool writing = false;           // false when the store already holds the blob
    bool in_memory = false;         // small and wanted whole: checked and added in one piece
    std::vector<std::uint8_t> run;  // an in-memory blob's bytes so far
    blobs::PartialWriter writer;    // a large blob's data file
    // Set when the blob's bytes reach the store in order up to its end: they are hashed as they
    // are written, so the blob is checked at its last byte without reading it again, and its
    // SHA-256 is known for placing it.
    std::optional<blobs::Blake3Hasher> hasher;
    std::optional<blobs::detail::Sha256> sha;
  };
  struct SmallBlob {
    blobs::Hash hash;
    std::vector<std::uint8_t> bytes;
    blobs::Sha256Digest sha256{};
  };

  Step take_frames(std::vector<InFrame>& frames) {
    Step step;
    for (auto& frame : frames) {
      switch (frame.kind) {
        case FrameKind::blob: {
          if (auto s = begin_blob(frame.payload); !s)
            return over(std::move(step), fail(std::move(s).error()));
          continue;
        }
        case FrameKind::data: {
          auto progress = take_data(frame.payload);
          if (!progress) return over(std::move(step), fail(std::move(progress).error()));
          step.progress = RequestProgress{payload_};
          continue;
        }
        case FrameKind::end: {
          if (auto s = end_blob(); !s) return over(std::move(step), fail(std::move(s).error()));
          if (auto s = check_left_out(std::nullopt); !s)
            return over(std::move(step), fail(std::move(s).error()));
          ended_ = true;
          return over(std::move(step), RequestDone{payload_});
        }
        case FrameKind::reset: {
          auto reset = parse_code_reason(frame.payload);
          if (!reset) return over(std::move(step), fail(std::move(reset).error(), false));
          const blobs::TransferError kind =
              reset->code == reset_permission ? blobs::TransferError::not_allowed
              : reset->code == reset_no_right ? blobs::TransferError::no_right
                                              : blobs::TransferError::interrupted;
          base::Error why(fmt::format("reset by peer: error {} ({})", reset->code, reset->reason),
                          kind);
          return over(std::move(step), fail(std::move(why), false));
        }
        default:
          return over(std::move(step), fail(protocol_error("the peer sent an unexpected frame")));
      }
    }
    return step;
  }

  static Step over(Step step, RequestItem last) {
    step.last = std::move(last);
    return step;
  }

  const RangeSpec& spec() const {
    if (const auto* fetch = std::get_if<FetchRequest>(&request_)) return fetch->ranges;
    return std::get<FetchManyRequest>(request_).ranges;
  }

  // The hash wanted at a position, and how many positions there are.
  base::Result<std::optional<blobs::Hash>> expected_at(std::uint64_t position) {
    if (const auto* many = std::get_if<FetchManyRequest>(&request_)) {
      if (position >= many->hashes.size()) return std::optional<blobs::Hash>();
      return std::optional<blobs::Hash>(many->hashes[position]);
    }
    const auto& fetch = std::get<FetchRequest>(request_);
    if (position == 0) return std::optional<blobs::Hash>(fetch.hash);
    if (!children_) {
      // The sequence may be among the small blobs not yet kept.
      MONTARO_TRY_VOID(keep_small());
      auto sequence = store_.read(fetch.hash);
      if (!sequence)
        return base::fail(protocol_error(
            fmt::format("blob {} is not here to list its children", fetch.hash.to_hex())));
      auto children = blobs::split_hash_sequence(*sequence);
      if (!children)
        return base::fail(
            protocol_error(fmt::format("blob {} is not a hash sequence", fetch.hash.to_hex())));
      children_ = std::move(*children);
    }
    if (position - 1 >= children_->size()) return std::optional<blobs::Hash>();
    return std::optional<blobs::Hash>((*children_)[position - 1]);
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
      MONTARO_TRY(auto hash, expected_at(p));
      if (!hash) break;
      return base::fail(
          protocol_error(fmt::format("the sender left out blob {}", (hash)->to_hex())));
    }
    return {};
  }

  base::Status begin_blob(std::span<const std::uint8_t> payload) {
    if (auto s = end_blob(); !s) return s;
    auto head = parse_blob(payload);
    if (!head) return base::fail(protocol_error(head.error().full_text()));
    if (head->position < next_position_)
      return base::fail(protocol_error("the sender sent blobs out of order"));
    MONTARO_TRY(auto expected, expected_at(head->position));
    if (!expected || *expected != head->hash || spec().at(head->position).empty())
      return base::fail(protocol_error(
          fmt::format("the sender sent blob {}, which was not asked for", head->hash.to_hex())));
    if (auto s = check_left_out(head->position); !s) return s;
    next_position_ = head->position + 1;

    Current blob;
    blob.position = head->position;
    blob.hash = head->hash;
    blob.size = head->size;
    blob.wanted = clipped(spec().at(head->position), head->size);
    blob.cursor = blob.wanted.empty() ? 0 : blob.wanted.ranges.front().start;
    MONTARO_TRY(auto status, store_.status(head->hash));
    if (status.state != blobs::BlobState::absent && status.size != head->size)
      return base::fail(protocol_error(
          fmt::format("the sender gives blob {} another size", head->hash.to_hex())));
    blob.writing = status.state != blobs::BlobState::complete;
    // A small blob wanted whole is checked before anything of it is written.
    blob.in_memory = status.state == blobs::BlobState::absent && head->size <= write_run &&
                     blob.wanted == RangeSet{{blobs::ByteRange{0, head->size}}};
    if (blob.writing && !blob.in_memory) {
      if (status.state == blobs::BlobState::absent) {
        if (auto s = store_.begin_partial(head->hash, head->size); !s) return s;
      }
      MONTARO_TRY(auto writer, store_.partial_writer(head->hash));
      blob.writer = std::move(writer);
      start_hashing(blob);
    }
    current_ = std::move(blob);
    return {};
  }

  // Possible when one wanted range runs to the blob's end and the store holds everything before
  // it: those bytes are read once now, the rest is hashed as it arrives. Otherwise (gaps, several
  // ranges) the store reads the whole blob when it completes.
  void start_hashing(Current& blob) {
    if (blob.size == 0 || blob.wanted.ranges.size() != 1 ||
        blob.wanted.ranges.front().end != blob.size)
      return;
    const std::uint64_t from = blob.wanted.ranges.front().start;
    blobs::Blake3Hasher hasher;
    blobs::detail::Sha256 sha;
    if (from > 0) {
      auto present = store_.present_ranges(blob.hash);
      if (!present || present->empty() || present->front().start != 0 ||
          present->front().end < from)
        return;
      auto both = [&](std::span<const std::uint8_t> bytes) {
        hasher.update(bytes);
        sha.update(bytes.data(), bytes.size());
      };
      if (!store_.read_partial_prefix(blob.hash, from, both)) return;
    }
    blob.hasher = std::move(hasher);
    blob.sha.emplace(std::move(sha));
  }

  base::Result<bool> take_data(std::span<const std::uint8_t> payload) {
    auto piece = parse_data(payload);
    if (!piece) return base::fail(protocol_error(piece.error().full_text()));
    if (!current_) return base::fail(protocol_error("the sender sent data before a blob"));
    Current& blob = *current_;
    const std::uint64_t length = piece->bytes.size();
    if (piece->offset > blob.size || length > blob.size - piece->offset)
      return base::fail(protocol_error(fmt::format(
          "the sender sent more bytes than it announced for blob {}", blob.hash.to_hex())));
    if (blob.range >= blob.wanted.ranges.size() || piece->offset != blob.cursor ||
        length > blob.wanted.ranges[blob.range].end - blob.cursor)
      return base::fail(protocol_error(fmt::format(
          "the sender sent bytes of blob {} that were not asked for", blob.hash.to_hex())));
    if (blob.writing && blob.in_memory) {
      blob.run.insert(blob.run.end(), piece->bytes.begin(), piece->bytes.end());
    } else if (blob.writing && length > 0) {
      if (pieces_.empty()) pieces_at_ = blob.cursor;
      pieces_.push_back(piece->bytes);
      pieces_bytes_ += length;
    }
    blob.cursor += length;
    payload_ += length;
    if (blob.cursor == blob.wanted.ranges[blob.range].end || pieces_bytes_ >= flush_run) {
      MONTARO_TRY_VOID(flush());
    }
    if (blob.cursor == blob.wanted.ranges[blob.range].end &&
        ++blob.range < blob.wanted.ranges.size())
      blob.cursor = blob.wanted.ranges[blob.range].start;
    return true;
  }

  // Writes the pieces gathered of the current blob and feeds them to its hashes, the three side
  // by side.
  base::Status flush() {
    if (pieces_.empty()) return {};
    Current& blob = *current_;
    base::Status written;
    std::function<void()> blake3;
    if (blob.hasher)
      blake3 = [&] {
        for (auto piece : pieces_) blob.hasher->update(piece);
      };
    std::array<std::function<void()>, 2> others{
        [&] { written = blob.writer.write(pieces_at_, pieces_); },
        blob.sha ? std::function<void()>([&] {
          for (auto piece : pieces_) blob.sha->update(piece.data(), piece.size());
        })
                 : std::function<void()>()};
    base::run_together(pool_, blake3, others);
    pieces_.clear();
    pieces_bytes_ = 0;
    return written;
  }

  base::Status keep_small() {
    if (small_.empty()) return {};
    std::vector<blobs::CheckedBlob> checked;
    checked.reserve(small_.size());
    for (const auto& blob : small_) checked.push_back({blob.hash, blob.bytes, blob.sha256});
    auto kept = store_.add_checked(checked);
    small_.clear();
    small_bytes_ = 0;
    return kept;
  }

  base::Status end_blob() {
    if (!current_) return {};
    Current& blob = *current_;
    if (blob.range < blob.wanted.ranges.size())
      return base::fail(protocol_error(
          fmt::format("the sender's data of blob {} ended early", blob.hash.to_hex())));
    if (blob.in_memory) {
      std::string_view bytes(reinterpret_cast<const char*>(blob.run.data()), blob.run.size());
      const bool matches = blobs::blake3_of(bytes) == blob.hash;
      SmallBlob small{blob.hash, std::move(blob.run), {}};
      current_.reset();
      if (!matches)
        return base::fail(
            protocol_error(fmt::format("blob {} does not match its hash", small.hash.to_hex())));
      small.sha256 = blobs::detail::sha256_of(small.bytes);
      small_bytes_ += small.bytes.size();
      small_.push_back(std::move(small));
      // Kept in batches of one transaction, but not so many that a step holds much in memory.
      if (small_bytes_ >= write_run) return keep_small();
      return {};
    }
    if (auto s = flush(); !s) return s;
    if (auto s = blob.writer.record(); !s) return s;
    blobs::Hash hash = blob.hash;
    std::uint64_t size = blob.size;
    bool writing = blob.writing;
    std::optional<blobs::Hash> streamed;
    if (blob.hasher) streamed = blob.hasher->finish();
    std::optional<blobs::Sha256Digest> sha;
    if (blob.sha) sha = blob.sha->finish();
    current_.reset();
    if (!writing) return {};
    if (streamed) {
      if (*streamed != hash) {
        (void)store_.discard_partial(hash);
        return base::fail(
            protocol_error(fmt::format("blob {} does not match its hash", hash.to_hex())));
      }
      if (auto s = store_.finish_checked_partial(hash); !s)
        return base::fail(protocol_error(s.error().full_text()));
      if (sha) store_.note_sha256(hash, *sha);
      return {};
    }
    MONTARO_TRY(auto present, store_.present_ranges(hash));
    const bool whole = size == 0 || (present.size() == 1 && present.front().start == 0 &&
                                     present.front().end == size);
    if (!whole) return {};
    // A blob that fails its check is dropped by the store.
    if (auto s = store_.finish_partial(hash); !s)
      return base::fail(protocol_error(s.error().full_text()));
    return {};
  }

  blobs::BlobStore& store_;
  asio::thread_pool& pool_;
  Request request_;
  std::function<void()> reset_peer_;
  std::optional<std::vector<blobs::Hash>> children_;
  std::optional<Current> current_;
  // Bytes of the current blob gathered from this step's frames, from `pieces_at_` on.
  std::vector<std::span<const std::uint8_t>> pieces_;
  std::uint64_t pieces_at_ = 0;
  std::uint64_t pieces_bytes_ = 0;
  std::vector<SmallBlob> small_;  // checked, not yet in the store
  std::uint64_t small_bytes_ = 0;
  std::uint64_t next_position_ = 0;
  std::uint64_t payload_ = 0;
  bool ended_ = false;
};

// One running request: what the connection's reader hands it (strand only), and the items its
// caller takes (under the mutex).
class Pending : public std::enable_shared_from_this<Pending> {
 public:
  Pending(Strand strand, std::uint32_t id, blobs::BlobStore& store, asio::thread_pool& pool,
          const Request& asked, std::function<void()> reset_peer)
      : stream(id),
        request(asked),
        check(store, pool, asked, std::move(reset_peer)),
        strand_(std::move(strand)) {}

  // ---- strand only
  const std::uint32_t stream;
  const Request request;
  std::deque<InFrame> frames;
  std::size_t bytes = 0;
  // The frames are worth a blocking step: a megabyte of data, a frame other than data, or nothing
  // more has arrived for now. Checking them in batches keeps the hand-offs between threads few.
  bool ready = false;
  bool closed = false;  // no frame comes any more; `why` says why
  base::Error why;
  bool abandoned = false;  // the caller dropped the stream
  bool done = false;       // the coroutine is over
  Signal wake;
  // Only inside blocking steps, and on the strand between them.
  AnswerCheck check;

  void close(const base::Error& reason) {
    if (closed) return;
    closed = true;
    why = reason;
    wake.notify();
  }

  // ---- the coroutine's side of the items
  // Whether the caller is keeping up; when not, the next item it takes wakes the coroutine.
  bool has_room() {
    std::lock_guard lock(mutex_);
    if (items_.size() < item_room) return true;
    waiting_room_ = true;
    return false;
  }
  void push(RequestItem item, bool last) {
    std::lock_guard lock(mutex_);
    // Progress only says how far the request got: a newer one replaces one not taken yet, so a
    // caller busy elsewhere (placing files) never holds the transfer up.
    if (!last && !items_.empty() && std::holds_alternative<RequestProgress>(items_.back()) &&
        std::holds_alternative<RequestProgress>(item)) {
      items_.back() = std::move(item);
      return;
    }
    items_.push_back(std::move(item));
    if (last) ended_ = true;
    ready_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    ready_.notify_all();
  }

  // ---- the caller's side: the edge
  std::optional<RequestItem> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || ended_ || finished_; });
    if (items_.empty()) return std::nullopt;
    RequestItem item = std::move(items_.front());
    items_.pop_front();
    if (waiting_room_ && !finished_) {
      waiting_room_ = false;
      asio::post(strand_, [self = shared_from_this()] { self->wake.notify(); });
    }
    return item;
  }

  // Stops the request and waits until its coroutine is over, so that nothing touches the store
  // after the caller let go of the stream.
  void abandon() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    asio::post(strand_, [self = shared_from_this()] {
      self->abandoned = true;
      self->wake.notify();
    });
    ready_.wait(lock, [&] { return finished_; });
  }

 private:
  const Strand strand_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RequestItem> items_;
  bool waiting_room_ = false;
  bool ended_ = false;     // the last item is in
  bool finished_ = false;  // the coroutine is over
};

}  // namespace

// What the handle, the reader and the requests of one connection share. Strand only unless said.
struct ConnectionCore {
  ConnectionCore(std::shared_ptr<Runner> r, std::shared_ptr<Mux> m, std::shared_ptr<base::Timers> t)
      : runner(std::move(r)), mux(std::move(m)), timers(std::move(t)) {}

  const std::shared_ptr<Runner> runner;
  const std::shared_ptr<Mux> mux;
  const std::shared_ptr<base::Timers> timers;
  std::map<std::uint32_t, std::shared_ptr<Pending>> streams;
  bool accepted = false;
  std::optional<base::Error> gone;
  Signal changed;                             // the dialer waits here for the answer
  Signal room;                                // the reader waits here for a request to catch up
  std::atomic<std::uint32_t> next_stream{0};  // any thread
  // When the peer was last heard, or silence last stopped counting: nothing was asked, or the
  // reader paused for a request to catch up.
  std::chrono::steady_clock::time_point heard = timers->now();
  bool reader_paused = false;
  const std::unique_ptr<base::Timer> silence_timer = timers->make();

  // The connection ended for `reason`: every request gets it once its frames are checked.
  void end(const base::Error& reason, bool keep_first) {
    expect_on(mux->strand());
    if (!gone || !keep_first) gone = reason;
    {
      std::lock_guard lock(gone_mutex_);
      gone_seen_ = gone;
    }
    changed.notify();
    room.notify();
    silence_timer->cancel();
    for (auto& [stream, pending] : streams) pending->close(*gone);
  }
  // The reason it ended, for other threads; none while it lives.
  std::optional<base::Error> gone_seen() {
    std::lock_guard lock(gone_mutex_);
    return gone_seen_;
  }

 private:
  std::mutex gone_mutex_;
  std::optional<base::Error> gone_seen_;
};

namespace {

asio::awaitable<void> read_frames(std::shared_ptr<ConnectionCore> core) {
  expect_on(core->mux->strand());
  for (;;) {
    auto frame = co_await core->mux->read_frame();
    if (!frame) {
      core->end(frame.error(), false);
      co_return;
    }
    if (frame->stream == 0) {
      if (frame->kind == FrameKind::accept && !core->accepted) {
        core->accepted = true;
        core->changed.notify();
      }
      continue;
    }
    core->heard = core->timers->now();
    auto found = core->streams.find(frame->stream);
    if (found == core->streams.end()) continue;  // a stream given up: its remaining frames go
    std::shared_ptr<Pending> pending = found->second;
    const bool data = frame->kind == FrameKind::data;
    pending->bytes += frame->payload.size();
    pending->frames.push_back(std::move(*frame));
    if (!data || pending->bytes >= write_run || !core->mux->more_arrived()) {
      pending->ready = true;
      pending->wake.notify();
    }
    // Reading pauses while one request holds this much unchecked: its caller or its store is
    // behind.
    if (pending->bytes >= inbox_limit && !pending->done && !core->gone) {
      core->reader_paused = true;
      while (pending->bytes >= inbox_limit && !pending->done && !core->gone)
        co_await core->room.async_wait(asio::use_awaitable);
      core->reader_paused = false;
      core->heard = core->timers->now();
    }
  }
}

// Ends the connection once a request has waited `limit` without a frame of the peer while this
// side was ready to read. Quiet while nothing is asked costs nothing.
asio::awaitable<void> watch_silence(std::shared_ptr<ConnectionCore> core, Timeout limit) {
  expect_on(core->mux->strand());
  auto& timer = *core->silence_timer;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(core->heard + limit - core->timers->now());
    // Cancelled only when the connection ends, which the check below sees.
    co_await base::wait(timer, std::max(left, std::chrono::milliseconds(0)));
    if (core->gone) co_return;
    const auto now = core->timers->now();
    if (core->streams.empty() || core->reader_paused) {
      core->heard = now;
      continue;
    }
    if (now - core->heard < limit) continue;
    core->mux->abort(
        base::Error("the other PC stopped sending", blobs::TransferError::interrupted));
    co_return;
  }
}

asio::awaitable<void> run_request(std::shared_ptr<ConnectionCore> core,
                                  std::shared_ptr<Pending> pending) {
  expect_on(core->mux->strand());
  auto& pool = core->runner->blocking_pool();
  const auto over = [&] {
    pending->done = true;
    core->streams.erase(pending->stream);
    // The reader may have paused for this request.
    core->room.notify();
    pending->finish();
  };
  if (core->gone) {
    pending->push(*core->gone, true);
    pending->finish();
    co_return;
  }
  // Silence counts from the first thing asked.
  if (core->streams.empty()) core->heard = core->timers->now();
  core->streams[pending->stream] = pending;
  if (!core->mux->queue(make_request_frame(pending->stream, pending->request))) {
    pending->push(core->gone ? *core->gone
                             : base::Error("connection closed", blobs::TransferError::interrupted),
                  true);
    over();
    co_return;
  }
  while (!pending->abandoned) {
    if (!pending->closed && (!pending->ready || !pending->has_room())) {
      co_await pending->wake.async_wait(asio::use_awaitable);
      continue;
    }
    if (pending->frames.empty()) {
      auto give_up = [pending, why = pending->why] { return pending->check.fail(why, false); };
      RequestItem last = co_await spawn_blocking(pool, std::move(give_up));
      pending->push(std::move(last), true);
      break;
    }
    std::vector<InFrame> frames(std::make_move_iterator(pending->frames.begin()),
                                std::make_move_iterator(pending->frames.end()));
    pending->frames.clear();
    pending->bytes = 0;
    pending->ready = false;
    core->room.notify();
    auto check = [pending, mux = core->mux, frames = std::move(frames)]() mutable {
      auto step = pending->check.take(frames);
      for (auto& frame : frames) mux->buffers().give(std::move(frame.payload));
      return step;
    };
    auto step = co_await spawn_blocking(pool, std::move(check));
    if (pending->abandoned) break;
    if (step.progress) pending->push(*step.progress, false);
    if (step.last) {
      pending->push(std::move(*step.last), true);
      break;
    }
  }
  // A stream given up midway tells the sender to stop, and keeps what arrived of the blob it was
  // receiving for a later attempt (its last run is recorded only when a blob ends or fails).
  if (pending->abandoned && !pending->check.ended()) {
    if (core->mux->is_open())
      core->mux->queue(
          make_code_frame(FrameKind::reset, pending->stream, reset_cancelled, "cancelled"));
    auto keep = [pending] {
      (void)pending->check.fail(base::Error("cancelled", blobs::TransferError::cancelled), false);
    };
    co_await spawn_blocking(pool, std::move(keep));
  }
  over();
}

class PeerRequestStream : public RequestStream {
 public:
  PeerRequestStream(std::shared_ptr<PeerConnection> connection, std::shared_ptr<Pending> pending)
      : connection_(std::move(connection)), pending_(std::move(pending)) {}
  ~PeerRequestStream() override { pending_->abandon(); }

  std::optional<RequestItem> next() override { return pending_->next(); }

 private:
  // Kept: a stream keeps its connection open.
  std::shared_ptr<PeerConnection> connection_;
  std::shared_ptr<Pending> pending_;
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

std::shared_ptr<PeerConnection> PeerConnection::open(std::shared_ptr<Runner> runner,
                                                     std::shared_ptr<Mux> mux, EndpointId remote,
                                                     blobs::Route route, Timeout silence,
                                                     std::shared_ptr<base::Timers> timers) {
  expect_on(mux->strand());
  auto core = std::make_shared<ConnectionCore>(runner, mux, std::move(timers));
  if (!mux->start() || !runner->spawn(mux->strand(), read_frames(core)) ||
      !runner->spawn(mux->strand(), watch_silence(core, silence))) {
    mux->abort(base::Error("the endpoint shut down"));
    return nullptr;
  }
  return std::make_shared<PeerConnection>(std::move(core), remote, route);
}

PeerConnection::PeerConnection(std::shared_ptr<ConnectionCore> core, EndpointId remote,
                               blobs::Route route)
    : core_(std::move(core)), remote_(remote), route_(route) {}

PeerConnection::~PeerConnection() { core_->mux->abort(base::Error("connection dropped")); }

asio::awaitable<base::Status> PeerConnection::accepted(Timeout timeout) {
  const auto& strand = core_->mux->strand();
  expect_on(strand);
  auto timed_out = std::make_shared<bool>(false);
  auto timer = core_->timers->make();
  timer->start(timeout, base::resume_on<bool>(strand, [core = core_, timed_out](bool fired) {
                 if (!fired) return;
                 *timed_out = true;
                 core->changed.notify();
               }));
  while (!core_->accepted && !core_->gone && !*timed_out)
    co_await core_->changed.async_wait(asio::use_awaitable);
  timer->cancel();
  if (core_->accepted) co_return base::Status();
  if (core_->gone) co_return base::fail(*core_->gone);
  core_->mux->abort(base::Error("no answer"));
  co_return base::fail("the peer did not answer");
}

std::unique_ptr<RequestStream> PeerConnection::execute(blobs::BlobStore& store,
                                                       const Request& request) {
  assert(!core_->runner->on_io_thread() && "execute blocks: not on the endpoint's threads");
  if (auto gone = core_->gone_seen()) return std::make_unique<FailedStream>(*gone);
  const std::uint32_t stream = ++core_->next_stream;
  auto reset_peer = [mux = core_->mux, stream] {
    mux->queue(make_code_frame(FrameKind::reset, stream, reset_cancelled, "cancelled"));
  };
  auto pending =
      std::make_shared<Pending>(core_->mux->strand(), stream, store, core_->runner->blocking_pool(),
                                request, std::move(reset_peer));
  if (!core_->runner->spawn(core_->mux->strand(), run_request(core_, pending))) {
    auto gone = core_->gone_seen();
    return std::make_unique<FailedStream>(
        gone ? *gone : base::Error("the endpoint shut down", blobs::TransferError::interrupted));
  }
  return std::make_unique<PeerRequestStream>(shared_from_this(), std::move(pending));
}

void PeerConnection::close(std::uint32_t code, std::string_view reason) {
  core_->mux->close(code, reason);
  // After the endpoint shut down the connection has ended already.
  if (core_->runner->stopped()) return;
  base::Error why(fmt::format("connection closed: {} (code {})", reason, code),
                  blobs::TransferError::interrupted);
  asio::post(core_->mux->strand(), [core = core_, why = std::move(why)] { core->end(why, true); });
}

}  // namespace montaro::engine::net::detail
