#pragma once
// One listener of the dock on 127.0.0.1 and its connections, with the limits that keep a local
// program or page from tying it up: the size of a request's head and body, the time a request's
// head and the whole request may take to arrive, and how many connections are open at once.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/dock/dock_reply.hpp"
#include "base/error.hpp"

namespace montaro::base {
class Timers;
}
namespace montaro::runtime {
class Runtime;
}

namespace montaro::dock {

struct DockLimits {
  std::size_t head = 8 * 1024;
  std::size_t body = 16 * 1024;
  // Both per request, from when the connection starts waiting for it.
  std::chrono::milliseconds head_time = std::chrono::seconds(3);
  std::chrono::milliseconds read_time = std::chrono::seconds(10);
  // At the cap a new connection takes the place of the one idle longest (no whole head yet);
  // when none is idle it waits until one is, or one closes.
  std::size_t connections = 32;
};

using DockHandler = std::function<boost::asio::awaitable<DockReply>(DockRequest)>;

class DockListener {
 public:
  virtual ~DockListener() = default;
  // The port it listens on.
  virtual std::uint16_t port() const = 0;
  // Starts serving; `ended` runs once (on any thread) when it has stopped and every connection
  // is closed, or when accepting failed and every connection is closed.
  virtual void start(std::function<void()> ended) = 0;
  // Stops accepting; connections waiting for a request close, requests being answered finish.
  virtual void stop() = 0;
  // Closes every connection that is still open.
  virtual void drop() = 0;
  virtual bool ended() const = 0;
};

// Binds 127.0.0.1:`port` (0: a port the system picks); the error when that fails.
base::Result<std::shared_ptr<DockListener>> bind_dock_listener(runtime::Runtime& runtime,
                                                               base::Timers& timers,
                                                               std::uint16_t port,
                                                               DockHandler handler,
                                                               DockLimits limits = {});

}  // namespace montaro::dock
