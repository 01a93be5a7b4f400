#pragma once
// One TLS connection carrying many streams as frames. Reading and writing run on the
// connection's strand; other threads queue frames with `send`, which waits while too much is
// queued, so a fast sender never holds more than a bounded amount in memory. The frame handler
// may pause reading (its consumer is behind) until `resume_reading`.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "engine/net/detail/wire.hpp"

namespace montaro::engine::net::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct InFrame {
  FrameKind kind{};
  std::uint32_t stream = 0;
  std::vector<std::uint8_t> payload;
};

class Mux : public std::enable_shared_from_this<Mux> {
 public:
  // Answers whether to go on reading; false pauses until `resume_reading`.
  using FrameHandler = std::function<bool(InFrame)>;
  // Called once, on the strand, when the connection is gone; `code` is set when the peer closed
  // it with a close frame.
  using ClosedHandler = std::function<void(const base::Error&)>;

  // `keep` holds what the strand's io context needs, so that a connection may outlive its
  // endpoint safely (it then only fails).
  Mux(std::shared_ptr<void> keep, Strand strand, std::unique_ptr<TlsStream> tls);
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  void start(FrameHandler on_frame, ClosedHandler on_closed);
  // False once the connection is closing or gone.
  bool send(FrameBytes frame);
  // Sends the close frame after what is queued, then ends the connection.
  void close(std::uint32_t code, std::string_view reason);
  // Ends the connection now.
  void abort(base::Error why);
  void resume_reading();
  bool is_open() const;

 private:
  void read_head();
  void read_payload(FrameHead head);
  void write_next();
  void finish(base::Error why);

  // Declared first: destroyed after the socket and timer that belong to its io context.
  std::shared_ptr<void> keep_;
  Strand strand_;
  std::unique_ptr<TlsStream> tls_;
  boost::asio::steady_timer linger_;
  FrameHandler on_frame_;
  ClosedHandler on_closed_;
  std::array<std::uint8_t, frame_head_size> head_{};
  std::vector<std::uint8_t> payload_;
  bool paused_ = false;    // strand only
  bool finished_ = false;  // strand only

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<FrameBytes> queue_;
  std::vector<FrameBytes> writing_;
  std::size_t queued_bytes_ = 0;
  bool write_running_ = false;
  bool closing_ = false;  // no more sends; shut down once the queue is written
  bool gone_ = false;
};

}  // namespace montaro::engine::net::detail
