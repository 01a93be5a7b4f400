/*
 * Runs a TCP forwarder on one background thread, whose poll loop moves bytes between each dialer
 * and its own connection to the serving port while counting those headed for dialers. The links
 * and the current budget are local to that loop, so they need no lock. Other threads reach it
 * through fields guarded by the mutex plus an eventfd that interrupts the poll, and a restart
 * blocks until the loop has adopted its budget.
 */
#include "tests/e2e/metered_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace montaro::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// An eventfd adds each 8-byte write to its counter, so several signals before a drain merge into
// one wakeup.
void signal_fd(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// Reading resets the counter to zero, without which poll would keep reporting the descriptor as
// readable.
void drain_fd(int fd) {
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
}

// One dialer and its connection to the serving port, with what waits to be written each way.
struct Link {
  base::UniqueFd dialer;
  base::UniqueFd server;
  std::string to_server;
  std::string to_dialer;
  bool server_ended = false;
  bool broken = false;
};

// Reads what is there; false at end of stream or on an error.
bool read_some(int fd, std::string& into, std::size_t most) {
  char buf[64 * 1024];
  ssize_t n = ::recv(fd, buf, std::min(most, sizeof buf), 0);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Having nothing to read yet, or being interrupted, leaves the link usable.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool write_some(int fd, std::string& from) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could end
  // the test process. A partial send keeps the remainder at the front for the next POLLOUT.
  ssize_t n = ::send(fd, from.data(), from.size(), MSG_NOSIGNAL);
  if (n >= 0) {
    from.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return errno == EAGAIN || errno == EINTR;
}

}  // namespace

MeteredProxy::MeteredProxy(std::uint16_t target_port) : target_port_(target_port) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into `at`.
  sockaddr_in at = loopback(0);
  socklen_t len = sizeof at;
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener_.get(), 16) != 0 || ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error("the proxy can't listen");
  port_ = ntohs(at.sin_port);
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  // Non-blocking because a restart drains it even when it was never signalled.
  spent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  thread_ = std::thread([this] { run(); });
}

MeteredProxy::~MeteredProxy() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  signal_fd(wake_.get());
  thread_.join();
}

void MeteredProxy::restart(std::uint64_t budget) {
  std::unique_lock lock(mutex_);
  next_budget_ = budget;
  // The loop sets done_ to the newest ticket, so if tickets 3 and 4 are both waiting, one pass
  // releases both and the later budget applies.
  const std::uint64_t ticket = ++asked_;
  signal_fd(wake_.get());
  taken_.wait(lock, [&] { return done_ >= ticket; });
}

void MeteredProxy::run() {
  std::list<Link> links;
  std::uint64_t budget = unlimited;
  bool dialed = false;  // since the last restart
  bool spent = false;
  for (;;) {
    // Slots 0 and 1 are fixed; each link then takes two, dialer first, in list order. The event
    // loop below relies on this layout.
    std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    const bool budget_left = delivered_.load() < budget;
    for (const Link& l : links) {
      // Input is requested on a side only while the buffer it fills is empty, so a slow receiver
      // holds back its sender.
      fds.push_back({l.dialer.get(),
                     static_cast<short>((l.to_server.empty() ? POLLIN : 0) | (l.to_dialer.empty() ? 0 : POLLOUT)),
                     0});
      fds.push_back({l.server.get(),
                     static_cast<short>((l.to_dialer.empty() && !l.server_ended && budget_left ? POLLIN : 0) |
                                        (l.to_server.empty() ? 0 : POLLOUT)),
                     0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the proxy can't poll");
    }

    if (fds[0].revents & POLLIN) {
      drain_fd(wake_.get());
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (done_ != asked_) {
        links.clear();
        budget = next_budget_;
        delivered_ = 0;
        dialed = spent = false;
        // Clears the previous budget's signal before done_ releases the caller, who would
        // otherwise find spent_fd() still readable.
        drain_fd(spent_.get());
        done_ = asked_;
        taken_.notify_all();
      }
      continue;  // the descriptors polled may be gone
    }
    if (fds[1].revents & POLLIN) {
      base::UniqueFd dialer(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      base::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in target = loopback(target_port_);
      // The connect runs while the socket is still blocking, so it has finished before the switch
      // to non-blocking.
      if (dialer && server &&
          ::connect(server.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
          ::fcntl(server.get(), F_SETFL, O_NONBLOCK) == 0) {
        links.push_back({std::move(dialer), std::move(server), {}, {}, false, false});
        dialed = true;
      }
    }

    std::size_t at = 2;
    for (Link& l : links) {
      // A link accepted in this pass has no slots yet: with one older link, fds holds 4 entries
      // and the new link's index 4 is out of range, so it gets no events until the next poll.
      const short dialer_events = fds.size() > at ? fds[at].revents : 0;
      const short server_events = fds.size() > at + 1 ? fds[at + 1].revents : 0;
      at += 2;
      if (dialer_events & POLLOUT) l.broken |= !write_some(l.dialer.get(), l.to_dialer);
      if (server_events & POLLOUT) l.broken |= !write_some(l.server.get(), l.to_server);
      if (dialer_events & (POLLIN | POLLHUP | POLLERR)) l.broken |= !read_some(l.dialer.get(), l.to_server, 64 * 1024);
      if (server_events & (POLLIN | POLLHUP | POLLERR)) {
        // Recomputed for each link because they share the budget: with 100 allowed and 60
        // delivered, a first link reading 30 leaves the next at most 10.
        const std::uint64_t left = budget - delivered_.load();
        const std::size_t before = l.to_dialer.size();
        l.server_ended = !read_some(l.server.get(), l.to_dialer, static_cast<std::size_t>(std::min<std::uint64_t>(left, 64 * 1024)));
        delivered_ += l.to_dialer.size() - before;
      }
    }
    // A link whose server ended lives on until the dialer has what was read of it.
    links.remove_if([](const Link& l) { return l.broken || (l.server_ended && l.to_dialer.empty()); });

    // Spent once the last byte allowed is handed to the dialer's socket.
    const bool flushed =
        std::all_of(links.begin(), links.end(), [](const Link& l) { return l.to_dialer.empty(); });
    // Signals once per restart. Requiring `dialed` means a budget of 0 is reported only after a
    // dialer has connected, not immediately.
    if (!spent && dialed && delivered_.load() >= budget && flushed) {
      spent = true;
      signal_fd(spent_.get());
    }
  }
}

}  // namespace montaro::test
