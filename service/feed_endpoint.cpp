/*
 * Answers the change feed's long poll as a coroutine. Once the token and the query are checked,
 * the feed is asked for news since the client's position. With none, a waiter that cancels a timer
 * is registered, and the coroutine sleeps on that timer until a change or the deadline, then asks
 * again. The server tests a request with `is_changes_request` and hands a match to
 * `answer_changes`, so a sleeping poll doesn't hold up its thread.
 */
#include "service/detail/feed_endpoint.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <iostream>

#include "service/detail/path.hpp"

namespace montaro::service::detail {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

struct Position {
  std::string boot;
  std::uint64_t since = 0;
};

// `since` and `boot` of the query; both may be left out (a first poll).
Checked<Position> read_position(std::string_view query) {
  Position position;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // `min` covers the last pair, which has no '&' after it: "since=5&boot=ab" loses 8 characters,
    // then the remaining 7.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::string_view key = pair.substr(0, pair.find('='));
    std::string_view value = key.size() < pair.size() ? pair.substr(key.size() + 1) : "";
    if (key == "since") {
      auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), position.since);
      // For an unsigned type `from_chars` takes no minus sign and reports overflow; the end check
      // refuses leftovers such as the `x` of "1x".
      if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        return refuse(400, "bad_request", "`since` must be a whole number.");
      }
    } else if (key == "boot") {
      // The boot token is one segment's worth of text; decoding it the same way keeps one rule.
      auto decoded = path_segments("/" + std::string(value));
      if (!decoded || decoded->size() != 1) {
        return refuse(400, "bad_request", "`boot` is not a valid text.");
      }
      position.boot = std::move(decoded->front());
    }
  }
  return position;
}

Reply changes_reply(const FeedAnswer& answer) {
  json workspaces = json::array();
  for (WorkspaceId workspace : answer.workspaces) workspaces.push_back(workspace.value);
  json body{{"boot", answer.boot},
            {"seq", answer.seq},
            {"workspaces", std::move(workspaces)},
            {"mine", answer.mine}};
  return {200, body.dump()};
}

std::vector<WorkspaceId> member_of(Context& context, UserId user) {
  std::vector<WorkspaceId> ids;
  for (const WorkspaceView& workspace : context.store.workspaces(user)) ids.push_back(workspace.id);
  return ids;
}

// Forgets the waiter however the wait ends, also when the service stops meanwhile.
class WaiterGuard {
 public:
  WaiterGuard(ChangeFeed& feed, ChangeFeed::WaiterId id) : feed_(feed), id_(id) {}
  ~WaiterGuard() { feed_.remove_waiter(id_); }
  WaiterGuard(const WaiterGuard&) = delete;
  WaiterGuard& operator=(const WaiterGuard&) = delete;

 private:
  // Must outlive the guard: `Service::Impl` declares the feed before the io context, so it still
  // exists when pending coroutines are destroyed with that context.
  ChangeFeed& feed_;
  ChangeFeed::WaiterId id_;
};

}  // namespace

bool is_changes_request(const Request& request) {
  return request.method == "GET" && request.segments == std::vector<std::string>{"v1", "changes"};
}

asio::awaitable<Reply> answer_changes(Context& context, const Request& request,
                                      std::chrono::milliseconds hold) {
  auto caller = authenticate(context, request);
  if (!caller) co_return failure_reply(caller.error());
  auto position = read_position(request.query);
  if (!position) co_return failure_reply(position.error());

  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A fixed point in time, so that wakes which bring this caller nothing don't lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + hold;
  try {
    for (;;) {
      // Membership is read afresh after every wake: a member who left learns nothing more.
      if (auto answer = context.feed.answer_for(caller->user, position->boot, position->since,
                                                member_of(context, caller->user))) {
        co_return changes_reply(*answer);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        co_return changes_reply(context.feed.nothing_new());
      }
      timer.expires_at(deadline);
      // Nothing suspends between asking the feed and registering here. The guard is destroyed
      // before `timer`, which the callback refers to.
      WaiterGuard guard(context.feed, context.feed.add_waiter([&timer] { timer.cancel(); }));
      // Being woken cancels the timer, which ends the wait with an error; that is the normal path,
      // so it must not throw.
      boost::system::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  } catch (const std::exception& fault) {
    std::cerr << "montaro-service: change feed poll failed: " << fault.what() << "\n";
  }
  // Reached only through the catch, since the loop ends by an answer or a throw.
  co_return failure_reply({500, "internal", "The service couldn't answer the request."});
}

}  // namespace montaro::service::detail
