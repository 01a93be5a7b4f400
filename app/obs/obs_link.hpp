#pragma once
// The WebSocket link to OBS on this PC (obs-websocket protocol 5, JSON text messages): opening and
// identifying (answering OBS's password challenge), requests matched to their responses by id,
// and the events OBS pushes, in a queue of their own. Per connection one reader and one writer
// task; everything else sends through the writer's queue. Every queue is bounded and an incoming
// message is capped, so a flood from whatever holds the port ends the connection instead of
// growing memory.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/timers.hpp"
#include "json/value.hpp"

namespace montaro::obs {

// One event OBS pushed: its `eventType` ("" when missing or not text) and a copy of its
// `eventData` (null when missing).
struct ObsEvent {
  std::string type;
  json::Value data;
};

struct ObsLinkLimits {
  std::size_t max_message_bytes = std::size_t{1} << 20;  // a larger message ends the connection
  std::size_t max_events = 4096;    // events waiting for the loop; one more ends the connection
  std::size_t max_outgoing = 1024;  // messages waiting for the writer; one more fails that request
  std::chrono::milliseconds request_limit{10000};  // a response later than this is dropped
  // An opening not over by then is ended and its socket closed. Longer than the callers' own
  // limit, so theirs is what the user sees; this only makes sure an abandoned attempt on a port
  // that never answers doesn't keep its socket for good.
  std::chrono::milliseconds open_limit{15000};
};

// The events of one connection in arrival order; it ends when the connection does.
class ObsEventQueue {
 public:
  virtual ~ObsEventQueue() = default;
  // The next event, or none when none waits.
  virtual std::optional<ObsEvent> try_pop() = 0;
  // True once the connection is over and every event has been taken.
  virtual bool ended() const = 0;
  // Why the connection ended when the link ended it itself (a message over the cap, the event
  // queue full): one sentence for the user; none when OBS closed it or the socket failed.
  virtual std::optional<std::string> end_reason() const = 0;
  // Called whenever an event arrives or the queue ends, from any thread and outside the queue's
  // lock; it must only hand the news on. Replaces the previous listener; empty stops telling.
  virtual void on_ready(std::function<void()> listener) = 0;
  // For a consumer that waits on nothing else: the next event, none once the queue has ended.
  boost::asio::awaitable<std::optional<ObsEvent>> next();
};

// The handle of one open connection, shared by whoever sends requests on it. Releasing the last
// reference ends the writer; the reader ends when OBS closes the connection or the socket fails.
class ObsClient {
 public:
  virtual ~ObsClient() = default;
  // Sends a Request (op 6) with the next id ("1", "2", ... from 1 on each connection) and waits
  // for its response: the `responseData` (null when it has none), or "OBS didn't answer {type}",
  // "the connection to OBS closed", or "{type} failed: code {code} {comment}". Any number of
  // callers at once, from any executor; it resumes on the caller's.
  virtual boost::asio::awaitable<base::Result<json::Value>> request(std::string type,
                                                                    json::Value data) = 0;
};

struct ObsConnection {
  std::shared_ptr<ObsClient> client;
  std::shared_ptr<ObsEventQueue> events;
};

// Opens the WebSocket at `url` ("ws://127.0.0.1:{port}"), reads the Hello, sends Identify
// (rpcVersion 1, eventSubscriptions 64, the authentication text when the Hello asks for it) and
// waits for Identified, then starts the reader and writer tasks on `executor`. It sets no limit
// of its own on the whole; the caller bounds it. `timers` (kept by the connection) times the
// requests. The password is never sent, logged or put in an error.
boost::asio::awaitable<base::Result<ObsConnection>> obs_connect(
    boost::asio::any_io_executor executor, std::string url, std::string password,
    std::shared_ptr<base::Timers> timers, ObsLinkLimits limits = {});

// base64(SHA-256(base64(SHA-256(password + salt)) + challenge)), 44 characters.
std::string obs_auth_string(std::string_view password, std::string_view salt,
                            std::string_view challenge);

}  // namespace montaro::obs
