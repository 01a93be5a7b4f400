#pragma once
// The byte stream a link's TLS runs over: the TCP socket itself, or, to a relay reached over
// https, an outer TLS session on that socket. Each read or write picks its layer with one branch,
// so the direct path pays no copy and no virtual call. Strand only, like the socket.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace montaro::engine::net::detail {

class LinkStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using OuterTls = boost::asio::ssl::stream<Socket&>;
  using executor_type = Socket::executor_type;
  using lowest_layer_type = Socket::lowest_layer_type;

  explicit LinkStream(Socket socket) : socket_(std::move(socket)) {}
  // The outer session points at the socket: the stream stays where it was made.
  LinkStream(const LinkStream&) = delete;
  LinkStream& operator=(const LinkStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  Socket& socket() { return socket_; }

  // From now on every byte goes through a TLS client session on the socket, still to be shaken.
  OuterTls& wrap(boost::asio::ssl::context& context) {
    outer_ = std::make_unique<OuterTls>(socket_, context);
    return *outer_;
  }
  // Drops the outer session, before the socket is connected anew. Nothing may be in flight.
  void unwrap() { outer_.reset(); }
  OuterTls* outer() { return outer_.get(); }

  // Bytes the next read takes without waiting for the network (as far as this layer knows).
  std::size_t ready_bytes();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if (outer_) return outer_->async_read_some(buffers, std::forward<Token>(token));
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (outer_) return outer_->async_write_some(buffers, std::forward<Token>(token));
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  // Declared first: the outer session refers to it.
  Socket socket_;
  std::unique_ptr<OuterTls> outer_;
};

}  // namespace montaro::engine::net::detail
