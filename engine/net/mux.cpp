/*
 * Carries framed messages of several streams over one TLS link. Senders put frames into a queue
 * under mutex_, from other threads too, while a single write_loop coroutine on the strand takes
 * them out in batches and writes them; the reading side calls read_frame on the strand, one frame
 * at a time. The handshake runs over tls() first, then start() launches the writer. However the
 * link ends, it passes through finish(), which keeps the first reason, closes the socket and wakes
 * whoever waits.
 */
#include "engine/net/detail/mux.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/asio_timers.hpp"
#include "base/timer_wait.hpp"
#include "engine/blobs/detail/on_strand.hpp"
#include "engine/blobs/transfer_error.hpp"

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using blobs::detail::expect_on;
using boost::system::error_code;

namespace {

// What may wait to be written before senders wait: a few pieces, enough to keep the socket busy.
constexpr std::size_t max_queued_bytes = 4 * 1024 * 1024;
// Frames handed to one write_all. Their bytes leave queued_bytes_ only when the whole batch is
// written.
constexpr std::size_t max_batch = 32;
// After our close frame, how long the peer gets to read it before the socket goes.
constexpr auto linger_time = std::chrono::seconds(2);
// What a frame's payload takes at first, before more of it arrived.
constexpr std::size_t first_read = 64 * 1024;

base::Error lost(const error_code& ec) { return base::Error("connection lost").caused_by(ec.message()); }

}  // namespace

// `strand` is already moved from when linger_ is made, so linger_ has to read the member strand_,
// which must be declared before it.
Mux::Mux(std::shared_ptr<Runner> runner, Strand strand, asio::ip::tcp::socket socket, asio::ssl::context& tls,
         base::Timers* timers)
    : runner_(std::move(runner)),
      strand_(std::move(strand)),
      tls_(std::move(socket), tls),
      linger_(timers ? timers->make() : base::asio_timers(strand_)->make()) {}

Mux::~Mux() = default;

TlsSession& Mux::tls() {
  expect_on(strand_);
  return tls_;
}

LinkStream& Mux::link() {
  expect_on(strand_);
  return tls_.next_layer();
}

asio::ip::tcp::socket& Mux::socket() {
  expect_on(strand_);
  return tls_.next_layer().socket();
}

bool Mux::finished() const {
  expect_on(strand_);
  return finished_;
}

// Call once, after the handshake: a second write_loop would write to the same stream at the same
// time. When the runner takes no more work, the link is finished here, so later reads report that
// reason.
bool Mux::start() {
  expect_on(strand_);
  if (finished_) return false;
  if (runner_->spawn(strand_, write_loop())) return true;
  finish(base::Error("the endpoint shut down"));
  return false;
}

bool Mux::more_arrived() {
  expect_on(strand_);
  return tls_.ready_bytes() > 0;
}

// Reads the flags under mutex_ instead of finished_, so it needs no strand. The answer may be
// outdated as soon as it returns.
bool Mux::is_open() const {
  std::lock_guard lock(mutex_);
  return !closing_ && !gone_;
}

// The caller holds mutex_ and has checked closing_ and gone_. Clearing writer_idle_ here makes a
// burst of frames post one wake-up, not one per frame.
void Mux::push_locked(FrameBytes frame) {
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (writer_idle_) {
    writer_idle_ = false;
    asio::post(strand_, [self = shared_from_this()] { self->writer_wake_.notify(); });
  }
}

// Hands the waiters out so the caller can resume them after unlocking: a resumed sender locks
// mutex_ again. All are woken, and those that find no room park once more.
std::vector<base::Resume<>> Mux::take_room_waiters_locked() {
  std::vector<base::Resume<>> out;
  out.swap(room_waiters_);
  return out;
}

// The limit is checked before the frame is added, so the queue may pass it by one frame: with one
// byte less than 4 MiB queued, a 1 MiB frame still goes in. False means the link is closing or
// gone and the frame was not queued.
asio::awaitable<bool> Mux::send(FrameBytes frame) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || gone_) co_return false;
      if (queued_bytes_ < max_queued_bytes) {
        push_locked(std::move(frame));
        co_return true;
      }
    }
    // Room may have come free since the check above, so it is checked again under the lock that
    // adds the waiter; otherwise that wake-up could be missed.
    co_await base::async_park<>(asio::use_awaitable, [this](base::Resume<> resume) {
      std::unique_lock lock(mutex_);
      if (closing_ || gone_ || queued_bytes_ < max_queued_bytes) {
        lock.unlock();
        return resume();
      }
      room_waiters_.push_back(std::move(resume));
    });
  }
}

// Never waits for room, yet its bytes count, so it can make callers of send() wait.
bool Mux::queue(FrameBytes frame) {
  std::lock_guard lock(mutex_);
  if (closing_ || gone_) return false;
  push_locked(std::move(frame));
  return true;
}

void Mux::close(std::uint32_t code, std::string_view reason) {
  std::vector<base::Resume<>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (closing_ || gone_) return;
    // Pushed under the same lock that sets closing_, so frames queued earlier still go out and
    // none can follow the close frame.
    push_locked(make_code_frame(FrameKind::close, 0, code, reason));
    closing_ = true;
    waiters = take_room_waiters_locked();
  }
  for (auto& w : waiters) w();
}

void Mux::abort(base::Error why) {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
  }
  // Once the runner stopped, nothing else runs on the strand.
  if (runner_->stopped()) return finish(std::move(why));
  asio::post(strand_, [self = shared_from_this(), why = std::move(why)]() mutable { self->finish(std::move(why)); });
}

// One reader at a time, since head_ and the stream position are shared. After each wait finished_
// is checked before ec: a link finished meanwhile reports why_, not the read error its closing
// caused.
asio::awaitable<base::Result<InFrame>> Mux::read_frame() {
  expect_on(strand_);
  auto self = shared_from_this();
  if (finished_) co_return base::fail(why_);
  error_code ec = co_await tls_.read_exactly(asio::buffer(head_));
  if (finished_) co_return base::fail(why_);
  if (ec) {
    finish(lost(ec));
    co_return base::fail(why_);
  }
  auto head = parse_head(head_);
  if (!head) {
    finish(std::move(head).error());
    co_return base::fail(why_);
  }
  // A kept piece buffer only for a frame that fills much of it: many small files come as small
  // frames, each of which would otherwise hold a whole piece's memory while it waits.
  InFrame frame{head->kind, head->stream,
                head->length > data_piece / 2 ? buffers_.take() : FrameBytes()};
  // The payload grows as its bytes arrive: a length announced and never sent costs nothing
  // beyond a kept piece buffer.
  for (std::size_t have = 0; have < head->length;) {
    // From a buffer without capacity, a 200 KiB payload is read up to 64, 128, then 200 KiB, if
    // the capacity grows no further than asked.
    const std::size_t room = std::max({frame.payload.capacity(), have * 2, first_read});
    const std::size_t want = std::min<std::size_t>(head->length, room);
    frame.payload.resize(want);
    ec = co_await tls_.read_exactly(asio::buffer(frame.payload.data() + have, want - have));
    if (finished_) co_return base::fail(why_);
    if (ec) {
      finish(lost(ec));
      co_return base::fail(why_);
    }
    have = want;
  }
  // A close frame never reaches the caller as a frame; it becomes the error that ends the link.
  if (frame.kind == FrameKind::close) {
    auto closed = parse_code_reason(frame.payload);
    finish(closed ? base::Error(fmt::format("connection closed by peer: {} (code {})",
                                            closed->reason, closed->code),
                                closed->code == reset_permission && closed->reason == "permission"
                                    ? blobs::TransferError::not_allowed
                                    : blobs::TransferError::interrupted)
                  : std::move(closed).error());
    co_return base::fail(why_);
  }
  co_return std::move(frame);
}

// Reads and discards until the link ends, so the peer's going is noticed. Not to be mixed with
// read_frame, which would lose its place between frames.
asio::awaitable<void> Mux::drain() {
  expect_on(strand_);
  auto self = shared_from_this();
  std::array<std::uint8_t, 4096> discard;
  while (!finished_) {
    auto [ec, ignored] = co_await tls_.read_some(asio::buffer(discard));
    if (finished_) break;
    if (ec) finish(lost(ec));
  }
}

// Each round writes a batch, lingers, or sleeps; 70 queued frames go out as 32, 32 and 6. The
// queue is looked at before closing_, so everything queued is written before the link winds down.
asio::awaitable<void> Mux::write_loop() {
  expect_on(strand_);
  auto self = shared_from_this();
  std::vector<FrameBytes> batch;
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    bool linger = false;
    batch.clear();
    {
      std::lock_guard lock(mutex_);
      if (gone_) co_return;
      if (!queue_.empty()) {
        while (!queue_.empty() && batch.size() < max_batch) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      } else if (closing_) {
        linger = true;
      } else {
        // Set under the lock that saw the queue empty. The strand is then held until async_wait is
        // reached, so the posted notify can't come too early.
        writer_idle_ = true;
      }
    }
    if (linger) {
      // Our close frame is out: let the peer read it, then go.
      error_code ec;
      // Only the sending half is shut: a reader can still see the peer go and finish the link
      // before linger_time is over.
      tls_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      if (co_await base::wait(*linger_, linger_time)) finish(base::Error("connection closed"));
      co_return;
    }
    if (batch.empty()) {
      co_await writer_wake_.async_wait(asio::use_awaitable);
      continue;
    }
    buffers.clear();
    std::size_t bytes = 0;
    // The buffers only point into the frames, so batch must stay untouched until write_all
    // returns.
    for (const auto& frame : batch) {
      buffers.emplace_back(asio::buffer(frame));
      bytes += frame.size();
    }
    const error_code ec = co_await tls_.write_all(buffers);
    for (auto& frame : batch) buffers_.give(std::move(frame));
    std::vector<base::Resume<>> waiters;
    {
      std::lock_guard lock(mutex_);
      // finish() may have run during the write and set the count to 0; subtracting then would take
      // it below zero.
      if (!gone_) queued_bytes_ -= bytes;
      waiters = take_room_waiters_locked();
    }
    for (auto& w : waiters) w();
    if (ec) {
      finish(lost(ec));
      co_return;
    }
  }
}

// Only the first call has an effect, so the first reason stays. It sets finished_ for code on the
// strand and gone_ for code under mutex_.
void Mux::finish(base::Error why) {
  // Once the runner stopped, the caller is the only one left to touch the link.
  if (!runner_->stopped()) expect_on(strand_);
  if (finished_) return;
  finished_ = true;
  why_ = std::move(why);
  std::vector<base::Resume<>> waiters;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    writer_idle_ = false;
    waiters = take_room_waiters_locked();
  }
  for (auto& w : waiters) w();
  linger_->cancel();
  error_code ignored;
  // Makes reads and writes still under way end with an error, so their coroutines go on and see
  // finished_ or gone_.
  tls_.lowest_layer().close(ignored);
  // A sleeping write_loop holds a reference to this object; woken, it sees gone_ and returns.
  writer_wake_.notify();
}

}  // namespace montaro::engine::net::detail
