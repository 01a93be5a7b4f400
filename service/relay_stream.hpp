#pragma once
// A relay connection as the HTTP server hands it over: the plain socket, or the TLS stream it
// spoke HTTPS on. The relay reads, writes and forwards through it alike, one branch per call.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace montaro::service {

class RelayStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using executor_type = Socket::executor_type;

  explicit RelayStream(Socket socket) : socket_(std::move(socket)) {}
  explicit RelayStream(Tls tls) : tls_(std::make_unique<Tls>(std::move(tls))) {}

  executor_type get_executor() { return tls_ ? tls_->get_executor() : socket_->get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Token>(token));
    return socket_->async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (tls_) return tls_->async_write_some(buffers, std::forward<Token>(token));
    return socket_->async_write_some(buffers, std::forward<Token>(token));
  }

  // Ends what this side sends; over TLS the peer then reads the end of its stream.
  void shutdown_send() {
    boost::system::error_code ignored;
    socket().shutdown(Socket::shutdown_send, ignored);
  }
  void close() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }

 private:
  Socket& socket() { return tls_ ? boost::beast::get_lowest_layer(*tls_).socket() : *socket_; }

  std::optional<Socket> socket_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace montaro::service
