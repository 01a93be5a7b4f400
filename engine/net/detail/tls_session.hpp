#pragma once
// A link's TLS session over its byte stream. Ciphertext moves between the stream and OpenSSL
// through one large buffer each way, read into and sent from those buffers directly: a megabyte
// costs a handful of system calls and wake-ups, not one per 16 KiB record, and no copy of our own.
// One read and one write may be in progress at once; everything runs on the stream's strand.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <span>
#include <utility>

#include <openssl/ssl.h>

#include "engine/net/detail/link_stream.hpp"
#include "engine/net/detail/signal.hpp"

namespace montaro::engine::net::detail {

class TlsSession {
 public:
  using error_code = boost::system::error_code;

  TlsSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  SSL* native_handle() { return ssl_; }
  LinkStream& next_layer() { return next_; }
  LinkStream::Socket& lowest_layer() { return next_.socket(); }

  boost::asio::awaitable<error_code> handshake(bool client);
  // Some bytes, at least one; an error when none can come (the peer's close reads as eof).
  boost::asio::awaitable<std::pair<error_code, std::size_t>> read_some(boost::asio::mutable_buffer into);
  boost::asio::awaitable<error_code> read_exactly(boost::asio::mutable_buffer into);
  // Every byte of the buffers, sent once this returns.
  boost::asio::awaitable<error_code> write_all(std::span<const boost::asio::const_buffer> buffers);
  // Bytes that arrived and wait for a read, as far as this session and the stream know.
  std::size_t ready_bytes();

 private:
  // Sends what OpenSSL has written. With `wait`, also waits out a send the other direction has
  // in progress; without, leaves everything to it (it sends until nothing is left).
  boost::asio::awaitable<error_code> send_output(bool wait);
  // Reads what the stream has into the session's incoming buffer.
  boost::asio::awaitable<error_code> take_input();
  error_code failure(int ssl_error);

  LinkStream next_;
  SSL* ssl_ = nullptr;
  BIO* inside_ = nullptr;   // OpenSSL's end of the pair, owned by ssl_
  BIO* outside_ = nullptr;  // ours: ciphertext is taken from and put into it
  bool sending_ = false;
  Signal sent_;
};

}  // namespace montaro::engine::net::detail
