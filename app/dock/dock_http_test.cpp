// The dock's listener on real sockets with timers moved by hand: the headers of every reply, the
// size limits, the head and read times, the cap on connections and the stop.

#include "app/dock/dock_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/use_awaitable.hpp>
#include "app/dock/testing/dock_client.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/testing/manual_timers.hpp"

#include "base/resume_on.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::dock {
namespace {

using namespace std::chrono_literals;
using testing::DockClient;

// Each fixture binds a fresh listener with the default limits, which the numbers in the tests rest
// on: 32 connections, 3 s for a head, 10 s for a request, 8 KiB of head and 16 KiB of body. The
// timers and the runtime are declared before the listener, so they outlive it.
struct ListenerFixture {
  explicit ListenerFixture(DockHandler handler = echo) {
    auto bound = bind_dock_listener(runtime, timers, 0, std::move(handler));
    EXPECT_TRUE(bound);
    listener = *bound;
    port = listener->port();
    listener->start([this] { ended = true; });
  }
  // stop() closes only connections that wait for a request; drop() also closes those whose handler
  // is still running. The runtime is shut down while the members are still alive, as the ended
  // callback writes to one through `this`.
  ~ListenerFixture() {
    listener->stop();
    listener->drop();
    runtime.shutdown();
  }
  // Method, target and body size, as the handler saw them.
  static boost::asio::awaitable<DockReply> echo(DockRequest request) {
    co_return dock_headers(
        200, k_dock_text,
        request.method + " " + request.target + " " + std::to_string(request.body.size()));
  }
  // A connection holds one pending timer while its head or body is awaited and cancels it before
  // the handler runs, so the pending timers count the connections being read.
  std::size_t reading() { return timers.pending().size(); }

  runtime::testing::ManualTimers timers;
  runtime::Runtime runtime{1, 1};
  std::shared_ptr<DockListener> listener;
  std::uint16_t port = 0;
  std::atomic<bool> ended{false};
};

// `length` is only what the head declares; `body` is sent as given, so a test can promise more
// bytes than it sends. The listener itself doesn't check Host, so a port of 0 works too.
std::string post(std::uint16_t port, std::size_t length, std::string_view body = {}) {
  return "POST /api/note HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(body);
}

TEST(DockListener, EveryReplyStartsWithTheFiveHeadersInOrder) {
  ListenerFixture f;
  DockClient client(f.port);
  ASSERT_TRUE(client.send(testing::get("/t/x/", f.port)));
  auto reply = client.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "GET /t/x/ 0");
  EXPECT_EQ(testing::first_five_names(*reply), testing::k_five_names);
  // Kept alive: a second request on the same connection.
  ASSERT_TRUE(client.send(post(f.port, 3, "abc")));
  reply = client.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /api/note 3");
}

TEST(DockListener, AReplyToHeadHasItsLengthButNoBody) {
  ListenerFixture f;
  DockClient client(f.port);
  ASSERT_TRUE(
      client.send("HEAD /t/x/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.port) + "\r\n\r\n"));
  // The echo handler still builds its body, "HEAD /t/x/ 0"; write_reply sends only the size of it,
  // so Content-Length must be 12.
  auto head = client.reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(testing::first_five_names(*head), testing::k_five_names);
  bool length_given = false;
  for (const auto& [name, value] : head->headers) {
    if (name == "Content-Length")
      length_given = value == std::to_string(std::string("HEAD /t/x/ 0").size());
  }
  EXPECT_TRUE(length_given);
  // The next reply on the connection starts where it should: no body of the first came before it.
  ASSERT_TRUE(client.send(testing::get("/t/y/", f.port)));
  auto next = client.reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /t/y/ 0");
}

TEST(DockListener, TooLargeRequestsGet413WithTheFiveHeaders) {
  const std::string big_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
  std::string chunked = "POST /api/note HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked += "400\r\n" + std::string(1024, 'b') + "\r\n";
  // The first two pass the 8 KiB head limit, by a header and by the target. The next two declare
  // too long a body, the second just one byte over and without sending any of it. The chunked one
  // declares no length, so its bytes are counted as they come: 16 chunks of 0x400 make exactly
  // 16384, and the 17th is too much.
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n",
      "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
      post(0, 10 * 1024 * 1024, std::string(64 * 1024, 'c')),
      post(0, 16 * 1024 + 1),
      chunked,
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(0, 60));
    // A new listener for each case, since a 413 always ends its connection.
    ListenerFixture f;
    DockClient client(f.port);
    (void)client.send(request);
    auto reply = client.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413u);
    EXPECT_EQ(testing::first_five_names(*reply), testing::k_five_names);
    EXPECT_EQ(reply->headers[0].second, k_dock_text);
  }
}

TEST(DockListener, ABodyAtTheLimitIsTaken) {
  ListenerFixture f;
  DockClient client(f.port);
  // 16 * 1024 is the body limit itself; only a longer body is refused.
  ASSERT_TRUE(client.send(post(f.port, 16 * 1024, std::string(16 * 1024, 'n'))));
  auto reply = client.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /api/note 16384");
}

TEST(DockListener, ASenderThatNeverFinishesIsDroppedAfterTheHeadTimeOrTheReadTime) {
  struct Unfinished {
    std::string request;
    std::chrono::milliseconds dropped_after;
  };
  const Unfinished unfinished[] = {
      {"GET /t/x/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", 3s},  // a head without its end
      {"", 3s},                                           // nothing at all
      {post(0, 100, "only some"), 10s},                   // a body that stops short
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", 10s},
  };
  for (const auto& [request, dropped_after] : unfinished) {
    SCOPED_TRACE(request);
    ListenerFixture f;
    DockClient client(f.port);
    ASSERT_TRUE(client.send(request));
    // Time may move only once the listener waits in the expected phase. A finished head replaces
    // the 3 s timer by one for what is left of the read time, and as the clock has stood still
    // that is the full 10 s.
    ASSERT_TRUE(test::wait_for([&] {
      return f.timers.pending() == std::vector<std::chrono::milliseconds>{dropped_after};
    }));
    f.timers.advance(dropped_after);
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST(DockListener, TheReadTimeCountsFromTheStartOfTheRequest) {
  ListenerFixture f;
  DockClient client(f.port);
  const std::string request = post(f.port, 100, "only some");
  const std::size_t head_end = request.find("\r\n\r\n");
  // Sent without its closing blank line, the head stays unfinished and the head timer keeps
  // running.
  ASSERT_TRUE(client.send(request.substr(0, head_end)));
  ASSERT_TRUE(test::wait_for([&] { return f.timers.pending() == std::vector{3000ms}; }));
  f.timers.advance(2s);
  ASSERT_TRUE(client.send(request.substr(head_end)));
  // The head took two of the ten seconds.
  ASSERT_TRUE(test::wait_for([&] { return f.timers.pending() == std::vector{8000ms}; }));
  f.timers.advance(8s);
  EXPECT_TRUE(client.closed_by_server());
}

TEST(DockListener, AtTheCapTheConnectionIdleLongestMakesWay) {
  ListenerFixture f;
  std::vector<std::unique_ptr<DockClient>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<DockClient>(f.port));
  // The eight first made way for the last eight; 32 wait for their heads.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(idle[i]->closed_by_server()) << i;
  // Reached only when the connections that made way have given up their timers and the last ones
  // accepted have started theirs.
  ASSERT_TRUE(test::wait_for([&] { return f.reading() == 32; }));
  // Served at once, no time having passed.
  DockClient late(f.port);
  ASSERT_TRUE(late.send(testing::get("/late", f.port)));
  auto reply = late.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /late 0");
  // After 0 to 7 went, number 8 had waited longest, so the late client took its place.
  EXPECT_TRUE(idle[8]->closed_by_server());
}

TEST(DockListener, AtTheCapRequestsBeingAnsweredStayAndANewcomerWaitsForOneToBeIdle) {
  std::mutex mutex;
  std::vector<base::Resume<>> held;
  std::atomic<int> asked{0};
  ListenerFixture f([&](DockRequest request) -> boost::asio::awaitable<DockReply> {
    if (request.target == "/hold") {
      co_await base::async_park<>(boost::asio::use_awaitable, [&](base::Resume<> resume) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(resume));
        // Counted after the resume is stored, so once the test sees 32, `held` has all of them.
        ++asked;
      });
    }
    co_return dock_headers(200, k_dock_text, request.target);
  });
  // The answers never given are dropped while the listener is still there.
  struct DropHeld {
    std::mutex& mutex;
    std::vector<base::Resume<>>& held;
    // Runs before the fixture's destructor, as `drop_held` is declared after `f`, also when an
    // ASSERT leaves the test early.
    ~DropHeld() {
      std::lock_guard lock(mutex);
      held.clear();
    }
  } drop_held{mutex, held};
  std::vector<std::unique_ptr<DockClient>> busy;
  for (int i = 0; i < 32; ++i) {
    busy.push_back(std::make_unique<DockClient>(f.port));
    ASSERT_TRUE(busy.back()->send(testing::get("/hold", f.port)));
  }
  // Now no connection is idle, so make_room finds none to close and parks the accept loop with the
  // late client in hand.
  ASSERT_TRUE(test::wait_for([&] { return asked.load() == 32; }));
  DockClient late(f.port);
  ASSERT_TRUE(late.send(testing::get("/late", f.port)));
  // Matches by position: held[i], the i-th request to reach the handler, must be that of busy[i].
  // The resume is moved out under the lock but called after it, and its emptied slot stays, so
  // later indexes still fit.
  auto release = [&](std::size_t i) {
    base::Resume<> resume;
    {
      std::lock_guard lock(mutex);
      resume = std::move(held[i]);
    }
    resume();
  };
  // The first answered waits for its next request, so it makes way.
  release(0);
  auto first = busy[0]->reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "/hold");
  // Going idle again, the first connection woke the accept loop, which closed it; 31 then counted
  // against the cap, so the late one was let in.
  auto reply = late.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/late");
  EXPECT_TRUE(busy[0]->closed_by_server());
  // None of the others lost its answer.
  for (std::size_t i = 1; i < busy.size(); ++i) {
    release(i);
    auto answer = busy[i]->reply();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body, "/hold");
  }
}

TEST(DockListener, StopClosesWaitingConnectionsAndEndsOnceTheyAreGone) {
  ListenerFixture f;
  DockClient idle(f.port);
  ASSERT_TRUE(test::wait_for([&] { return f.reading() == 1; }));
  f.listener->stop();
  EXPECT_TRUE(idle.closed_by_server());
  ASSERT_TRUE(test::wait_for([&] { return f.ended.load(); }));
  // Needs no wait: the listener sets its own flag before it runs the callback.
  EXPECT_TRUE(f.listener->ended());
  EXPECT_FALSE(DockClient(f.port).connected());
}

TEST(DockListener, AnAnswerInProgressHoldsTheStopUntilDropped) {
  std::atomic<int> asked{0};
  ListenerFixture f([&asked](DockRequest) -> boost::asio::awaitable<DockReply> {
    ++asked;
    // Never answers: parks for good.
    co_await base::async_park<>(boost::asio::use_awaitable, [](base::Resume<>) {});
    co_return dock_headers(200, k_dock_text, "");
  });
  DockClient busy(f.port);
  ASSERT_TRUE(busy.send(testing::get("/", f.port)));
  ASSERT_TRUE(test::wait_for([&] { return asked.load() == 1; }));
  f.listener->stop();
  // stop() leaves a connection alone while its request is being answered, and the listener can't
  // end while one is open.
  EXPECT_FALSE(f.listener->ended());
  f.listener->drop();
  EXPECT_TRUE(busy.closed_by_server());
}

}  // namespace
}  // namespace montaro::dock
