#pragma once
// One TLS link carrying many streams as frames, on its own strand from the first TCP byte to the
// end: setting it up (connect, relay upgrade, handshake) uses its socket or, to an https relay,
// the outer TLS session of its link stream directly; once started,
// a writer coroutine sends what is queued and the owner reads frame after frame. Senders wait while
// too much is queued, so a fast sender never holds more than a bounded amount in memory; aborting
// (from any thread) closes the socket, which ends whatever step the link is in.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "base/resume_on.hpp"
#include "base/timers.hpp"
#include "engine/blobs/detail/runner.hpp"
#include "engine/net/detail/link_stream.hpp"
#include "engine/net/detail/piece_buffers.hpp"
#include "engine/net/detail/signal.hpp"
#include "engine/net/detail/tls_session.hpp"
#include "engine/net/detail/wire.hpp"

namespace montaro::engine::net::detail {

using blobs::detail::Runner;
using blobs::detail::Strand;

struct InFrame {
  FrameKind kind{};
  std::uint32_t stream = 0;
  FrameBytes payload;
};

class Mux : public std::enable_shared_from_this<Mux> {
 public:
  // The socket must belong to `strand` (made with it), so that its handlers run there.
  // `runner` runs the writer; the mux keeps it, so a link may outlive its endpoint (it then only
  // fails). The linger after a close waits on a timer of `timers` (none: a real one).
  Mux(std::shared_ptr<Runner> runner, Strand strand, boost::asio::ip::tcp::socket socket,
      boost::asio::ssl::context& tls, base::Timers* timers = nullptr);
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  const Strand& strand() const { return strand_; }
  // For setting the link up. Strand only.
  TlsSession& tls();
  LinkStream& link();
  boost::asio::ip::tcp::socket& socket();
  // Whether the link ended (aborted, closed or lost). Setup code checks it after every wait and
  // stops, so that nothing reopens a socket that shutting down closed. Strand only.
  bool finished() const;

  // Starts the writer once the handshake is done; false when the runner stops. Strand only.
  bool start();
  // The next frame; a close frame or a broken link ends the mux and gives the reason it ended
  // for. Strand only, one reader.
  boost::asio::awaitable<base::Result<InFrame>> read_frame();
  // Reads and drops whatever the peer sends until the link ends: a refused peer's frames are
  // never looked at, so nothing is allocated for them. Strand only, instead of read_frame.
  boost::asio::awaitable<void> drain();
  // Queues the frame once there is room; false once the link is closing or gone.
  boost::asio::awaitable<bool> send(FrameBytes frame);
  // Queues a small control frame without waiting for room; false once closing or gone. Any thread.
  bool queue(FrameBytes frame);
  // Sends the close frame after what is queued, then ends the link. Any thread.
  void close(std::uint32_t code, std::string_view reason);
  // Ends the link now. Any thread.
  void abort(base::Error why);
  bool is_open() const;
  // Whether bytes arrived that the next read takes without waiting. Strand only.
  bool more_arrived();
  // Where pieces read or written come from and go back to.
  PieceBuffers& buffers() { return buffers_; }

 private:
  boost::asio::awaitable<void> write_loop();
  void push_locked(FrameBytes frame);
  std::vector<base::Resume<>> take_room_waiters_locked();
  void finish(base::Error why);

  // Declared first: the context outlives the socket and timers that belong to it.
  std::shared_ptr<Runner> runner_;
  Strand strand_;
  TlsSession tls_;
  std::unique_ptr<base::Timer> linger_;
  PieceBuffers buffers_;
  Signal writer_wake_;                    // strand only
  std::array<std::uint8_t, frame_head_size> head_{};  // strand only
  bool finished_ = false;                 // strand only
  base::Error why_;                       // strand only, once finished

  mutable std::mutex mutex_;
  std::deque<FrameBytes> queue_;
  std::size_t queued_bytes_ = 0;
  std::vector<base::Resume<>> room_waiters_;
  bool writer_idle_ = false;  // parked with nothing queued: the next frame wakes it
  bool closing_ = false;      // no more sends; shut down once the queue is written
  bool gone_ = false;
};

}  // namespace montaro::engine::net::detail
