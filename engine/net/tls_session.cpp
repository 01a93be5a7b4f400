#include "engine/net/detail/tls_session.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <new>

#include <openssl/err.h>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;

namespace {

// Ciphertext each way between the stream and OpenSSL: many records, so that reading and sending
// a megabyte takes a few calls. Pages are touched only as data passes, so an idle link or one
// still shaking hands holds little of it.
constexpr std::size_t pair_bytes = 256 * 1024;

}  // namespace

TlsSession::TlsSession(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : next_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  if (ssl_ == nullptr || BIO_new_bio_pair(&inside_, pair_bytes, &outside_, pair_bytes) != 1) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_bio(ssl_, inside_, inside_);
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);
  BIO_free(outside_);
}

TlsSession::error_code TlsSession::failure(int ssl_error) {
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (const unsigned long err = ERR_get_error(); err != 0)
    return {static_cast<int>(err), asio::error::get_ssl_category()};
  return asio::ssl::error::stream_truncated;
}

asio::awaitable<TlsSession::error_code> TlsSession::send_output(bool wait) {
  while (BIO_ctrl_pending(outside_) > 0) {
    if (sending_) {
      if (!wait) co_return error_code();
      co_await sent_.async_wait(asio::use_awaitable);
      continue;
    }
    char* data = nullptr;
    const int ready = BIO_nread0(outside_, &data);
    if (ready <= 0) break;
    sending_ = true;
    error_code ec;
    const std::size_t sent = co_await next_.async_write_some(
        asio::buffer(data, static_cast<std::size_t>(ready)), asio::redirect_error(asio::use_awaitable, ec));
    sending_ = false;
    sent_.notify();
    if (sent > 0) BIO_nread(outside_, &data, static_cast<int>(sent));
    if (ec) co_return ec;
  }
  co_return error_code();
}

asio::awaitable<TlsSession::error_code> TlsSession::take_input() {
  char* room = nullptr;
  const int space = BIO_nwrite0(outside_, &room);
  // OpenSSL asks for more only once it read everything waiting: a record is far smaller.
  if (space <= 0) co_return asio::error::no_buffer_space;
  error_code ec;
  const std::size_t got = co_await next_.async_read_some(asio::buffer(room, static_cast<std::size_t>(space)),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (got > 0) BIO_nwrite(outside_, &room, static_cast<int>(got));
  co_return got > 0 ? error_code() : ec;
}

asio::awaitable<TlsSession::error_code> TlsSession::handshake(bool client) {
  if (client)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // What the step wrote (our flight, or the alert of a failure) goes out first.
    if (auto ec = co_await send_output(true)) co_return ec;
    if (e == SSL_ERROR_NONE) co_return error_code();
    if (e == SSL_ERROR_WANT_WRITE) continue;
    if (e != SSL_ERROR_WANT_READ) co_return failure(e);
    if (auto ec = co_await take_input()) co_return ec;
  }
}

asio::awaitable<std::pair<TlsSession::error_code, std::size_t>> TlsSession::read_some(asio::mutable_buffer into) {
  if (into.size() == 0) co_return std::pair{error_code(), std::size_t{0}};
  for (;;) {
    ERR_clear_error();
    std::size_t got = 0;
    const int r = SSL_read_ex(ssl_, into.data(), into.size(), &got);
    const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // Reading may have answered the peer (a key update): sent unless a write is sending anyway.
    if (e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ)
      if (auto ec = co_await send_output(false)) co_return std::pair{ec, std::size_t{0}};
    if (e == SSL_ERROR_NONE) co_return std::pair{error_code(), got};
    if (e != SSL_ERROR_WANT_READ) co_return std::pair{failure(e), std::size_t{0}};
    if (auto ec = co_await take_input()) co_return std::pair{ec, std::size_t{0}};
  }
}

asio::awaitable<TlsSession::error_code> TlsSession::read_exactly(asio::mutable_buffer into) {
  while (into.size() > 0) {
    auto [ec, got] = co_await read_some(into);
    if (ec) co_return ec;
    into += got;
  }
  co_return error_code();
}

asio::awaitable<TlsSession::error_code> TlsSession::write_all(std::span<const asio::const_buffer> buffers) {
  for (asio::const_buffer buffer : buffers) {
    while (buffer.size() > 0) {
      ERR_clear_error();
      std::size_t written = 0;
      const int r = SSL_write_ex(ssl_, buffer.data(), buffer.size(), &written);
      const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_WRITE) co_return failure(e);
      buffer += written;
      // Records wait in the buffer until it is full or the last of them is in.
      if (e == SSL_ERROR_WANT_WRITE || BIO_ctrl_get_write_guarantee(inside_) == 0)
        if (auto ec = co_await send_output(true)) co_return ec;
    }
  }
  co_return co_await send_output(true);
}

std::size_t TlsSession::ready_bytes() {
  return next_.ready_bytes() + BIO_ctrl_pending(inside_) +
         static_cast<std::size_t>(std::max(0, SSL_pending(ssl_)));
}

}  // namespace montaro::engine::net::detail
