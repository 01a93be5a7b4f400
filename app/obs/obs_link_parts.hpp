#pragma once
// The pieces one connection to OBS shares between its tasks and its handles: the one-shot reply
// slot of a request, the table of requests waiting for their responses, the writer's bounded
// queue and the bounded event queue. Each is safe from any thread; waits complete on the
// waiter's own executor.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/obs/obs_link.hpp"
#include "base/resume_on.hpp"
#include "json/value.hpp"

namespace montaro::obs::detail {

struct ObsReply {
  enum class Kind { answered, closed, timed_out };
  Kind kind = Kind::closed;
  json::Value d;  // the response's whole `d` when answered
};

// Filled once, by the response, the end of the connection or the time limit, whichever is first.
class ReplySlot {
 public:
  void complete(ObsReply reply);
  boost::asio::awaitable<ObsReply> wait();

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::optional<ObsReply> early_;
  std::optional<base::Resume<ObsReply>> waiter_;
};

class WaitingTable {
 public:
  // False once the connection is over: nothing would ever answer.
  bool insert(const std::string& id, std::shared_ptr<ReplySlot> slot);
  // The entry under the id, taken out of the table.
  std::shared_ptr<ReplySlot> take(const std::string& id);
  bool closed() const;
  // Every waiting request hears that the connection closed, and no later one is taken.
  void close();

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<ReplySlot>, std::less<>> waiting_;
};

class WriterQueue {
 public:
  explicit WriterQueue(std::size_t max) : max_(max) {}
  enum class Push { queued, full, closed };
  Push push(std::string message);
  // The next message in order; none once the queue is closed and empty.
  boost::asio::awaitable<std::optional<std::string>> pop();
  void close();

 private:
  std::mutex mutex_;
  std::size_t max_;
  bool closed_ = false;
  std::deque<std::string> messages_;
  std::optional<base::Resume<std::optional<std::string>>> waiter_;
};

class EventQueue final : public ObsEventQueue {
 public:
  EventQueue(std::size_t max, std::function<void()> on_gone)
      : max_(max), on_gone_(std::move(on_gone)) {}
  ~EventQueue() override;

  std::optional<ObsEvent> try_pop() override;
  bool ended() const override;
  std::optional<std::string> end_reason() const override;
  void on_ready(std::function<void()> listener) override;

  // False when the queue is full: the caller ends the connection.
  bool push(ObsEvent event);
  void end(std::optional<std::string> reason);

 private:
  void tell();

  mutable std::mutex mutex_;
  std::size_t max_;
  bool ended_ = false;
  std::optional<std::string> reason_;
  std::deque<ObsEvent> events_;
  std::function<void()> listener_;
  std::function<void()> on_gone_;
};

}  // namespace montaro::obs::detail
