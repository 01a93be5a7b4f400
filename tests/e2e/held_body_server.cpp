/*
 * Answers one HTTP client from a background thread, in two steps that the test controls. The
 * constructor listens and starts serve(), which takes a connection, sends the head and the first
 * bytes, then sleeps on the condition variable until release() or the destructor wakes it. The
 * flags shared by the two threads change only under the mutex.
 */
#include "tests/e2e/held_body_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace montaro::e2e {
namespace {

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a vanished client into an error return; SIGPIPE would by
    // default end the test process.
    ssize_t wrote = ::send(fd, data, n, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

HeldBodyServer::HeldBodyServer(std::string body, std::size_t first)
    : body_(std::move(body)), first_(first) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind picks a free one and getsockname writes it back here.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the held-body server could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HeldBodyServer::~HeldBodyServer() {
  {
    std::lock_guard hold(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string HeldBodyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/held.bin";
}

bool HeldBodyServer::sent_first(int seconds) {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return sent_first_; });
}

void HeldBodyServer::release() {
  {
    std::lock_guard hold(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void HeldBodyServer::serve() {
  // Woken every so often to see whether the test is closing; the client never waits on this.
  pollfd p{listener_, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, 100) > 0) break;
    std::lock_guard hold(mutex_);
    if (closing_) return;
  }
  int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the request head; the path is not looked at.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(body_.size()) + "\r\n\r\n";
  bool open = send_all(client, head.data(), head.size()) && send_all(client, body_.data(), first_);
  {
    std::unique_lock hold(mutex_);
    sent_first_ = true;
    changed_.notify_all();
    // The flags are tested before sleeping, so a release() made earlier still counts.
    changed_.wait(hold, [&] { return released_ || closing_; });
  }
  // With a 10-byte body and first_ 4, this sends the last 6 bytes; first_ must not exceed the
  // body's size, or the unsigned subtraction wraps.
  if (open) (void)send_all(client, body_.data() + first_, body_.size() - first_);
  ::close(client);
}

}  // namespace montaro::e2e
