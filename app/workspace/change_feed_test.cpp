/*
 * Steps the feed round by round: a scripted service hands out replies one at a time and manual
 * timers hold its waits. The feed runs on the runtime's threads while the test queues answers, so
 * the script guards its two queues with a mutex. A round sets its wake-ups and emits its events
 * before it returns, so once request n+1 has arrived, answer n is fully handled; checks of events,
 * wake-ups and cache follow such a wait or a pending pause. The last test swaps the script for
 * real HTTP and real timers.
 */
#include "app/workspace/change_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::workspace {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The scripted tests store this as `server_url` and expect it at the front of each request's URL.
// The send hook answers in place of the HTTP client, so the host is never contacted.
constexpr std::string_view k_base = "http://feed.test";

// The service side of the feed, answered by the test one request at a time.
class ScriptedFeed {
 public:
  // Runs on a pool thread and blocks it, as the HTTP client would. The request is recorded before
  // the wait, so a test can see it while it is still unanswered. Replies are taken oldest first,
  // and one queued early is kept for the next request.
  base::Result<server::HttpReply> send(const server::HttpRequest& request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    for (;;) {
      if (!replies_.empty()) {
        auto reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
      }
      // Nothing notifies `changed_` when the runtime stops, so the loop wakes every 10 ms to ask.
      // The queue is looked at first: a reply already there is handed out even while stopping.
      if (request.abandon && request.abandon()) break;
      changed_.wait_for(lock, 10ms);
    }
    return base::fail(server::unreachable_error());
  }

  void answer(base::Result<server::HttpReply> reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
    changed_.notify_all();
  }
  void answer(int status, std::string body) {
    answer(server::HttpReply{status, std::move(body), std::nullopt, std::string(k_base)});
  }

  // The n-th request (from 1) once the feed has sent it.
  server::HttpRequest request(std::size_t n) {
    EXPECT_TRUE(test::wait_for([&] { return sent() >= n; })) << "request " << n << " never came";
    std::lock_guard lock(mutex_);
    // Returns a copy, because the feed may append to the vector meanwhile. When the wait above
    // timed out, the test carries on with an empty request instead of reading past the end.
    return n <= requests_.size() ? requests_[n - 1] : server::HttpRequest{};
  }
  std::size_t sent() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<server::HttpRequest> requests_;
  std::deque<base::Result<server::HttpReply>> replies_;
};

std::string url(std::string_view query) { return std::string(k_base) + "/v1/changes?" + std::string(query); }

class ChangeFeedTest : public ::testing::Test {
 protected:
  ChangeFeedTest() { core.t.set("server_url", k_base); }

  void start() {
    FeedHooks hooks;
    // The plain pointer holds because `feed` is the first of the three members declared and so the
    // last destroyed, after the runtime whose threads call this hook.
    hooks.send = [scripted = &feed](server::HttpClient&, const server::HttpRequest& request) {
      return scripted->send(request);
    };
    start_change_feed(core.app, timers, std::move(hooks));
  }
  // Starts signed in and answers the first poll with the position `boot`, `seq`.
  void start_at(std::string_view boot, int seq) {
    core.t.set("session_token", "tok");
    start();
    (void)feed.request(1);
    // The answer lists two workspaces, yet as a first poll it emits and wakes nothing, so callers
    // begin with no events. Once request 2 is out, the position is stored and the next answer
    // queued belongs to that request.
    feed.answer(200, R"({"boot":")" + std::string(boot) + R"(","seq":)" + std::to_string(seq) +
                         R"(,"workspaces":[1,2]})");
    (void)feed.request(2);
  }

  std::vector<std::pair<std::string, std::string>> events() { return core.t.events->events(); }
  core::AppServices& services() { return core.t.state->services(); }
  // Each wake-up as it was stored: keys, storage, project folders.
  std::vector<bool> wakes() {
    return {services().key_wake.take(), services().storage_wake.take(),
            services().project_folders_wake.take()};
  }
  // Whether a list stored now for workspace 1 is served.
  bool cached() {
    // Asks with the token "tok", so it fits only tests signed in with that one.
    return services().docs_cache.lookup(std::string("tok"), server::WorkspaceId(1)).hit();
  }
  void fill_cache() {
    // The generation comes from a lookup made just before the store. The list stored is empty,
    // which `cached` still counts as a hit.
    auto& cache = services().docs_cache;
    const auto token = std::optional<std::string>("tok");
    cache.store(token, server::WorkspaceId(1), cache.lookup(token, server::WorkspaceId(1)).generation, {});
  }

  // Torn down in this order: the waits, then the runtime (which gives up a request under way),
  // then the scripted service.
  ScriptedFeed feed;
  test::CommandCore core{"dev"};
  runtime::testing::ManualTimers timers;
};

TEST_F(ChangeFeedTest, AFirstAnswerOnlySetsThePositionAndLaterChangesAreTold) {
  core.t.set("session_token", "tok");
  fill_cache();
  start();
  auto first = feed.request(1);
  // Zero and an empty boot are the feed's starting position; the empty boot is what makes a round
  // a first poll.
  EXPECT_EQ(first.url, url("since=0&boot="));
  EXPECT_EQ(first.method, server::Method::get);
  EXPECT_EQ(first.bearer_token, "tok");
  EXPECT_EQ(first.time_limit, milliseconds(45s));
  EXPECT_FALSE(first.json_body);
  EXPECT_FALSE(cached()) << "nothing is served before the feed has answered";

  // The first answer empties the cache, however much it lists, and tells nobody.
  feed.answer(200, R"({"boot":"r-1.a_b","seq":7,"workspaces":[3],"mine":true,"extra":{}})");
  // Dash, dot and underscore are dropped from "r-1.a_b", which leaves "r1ab", and seq 7 becomes
  // `since`. The checks below rely on this wait, since without it they could run before the answer
  // was handled.
  EXPECT_EQ(feed.request(2).url, url("since=7&boot=r1ab"));
  EXPECT_TRUE(timers.pending().empty()) << "no pause after a good answer";
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes(), std::vector<bool>({false, false, false}));
  EXPECT_FALSE(cached());
  fill_cache();
  EXPECT_TRUE(cached()) << "the answer keeps the cache alive";

  // Nothing new: the cache's lists stay, nothing is told.
  feed.answer(200, R"({"boot":"r-1.a_b","seq":8,"workspaces":[]})");
  // The answer has no "mine", which reads as false; with no workspaces either, nothing counts as
  // reported. The position still moves from 7 to 8.
  EXPECT_EQ(feed.request(3).url, url("since=8&boot=r1ab"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes(), std::vector<bool>({false, false, false}));
  EXPECT_TRUE(cached());

  feed.answer(200, R"({"boot":"r-1.a_b","seq":9,"workspaces":[3,4],"mine":false})");
  EXPECT_EQ(feed.request(4).url, url("since=9&boot=r1ab"));
  // The order matters here: "server-changed" goes out before "access-changed", and the vector
  // comparison would fail if they were swapped.
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"server-changed", R"({"workspaces":[3,4],"mine":false})"},
                          {"access-changed", "null"}}));
  EXPECT_EQ(wakes(), std::vector<bool>({true, true, true}));
  EXPECT_FALSE(cached());

  // The user's own data alone is a change too.
  feed.answer(200, R"({"boot":"r-1.a_b","seq":10,"workspaces":[],"mine":true})");
  EXPECT_EQ(feed.request(5).url, url("since=10&boot=r1ab"));
  // Events add up over the test: two from the answer before and two from this one. It is an ASSERT
  // because the lines below index into the list.
  ASSERT_EQ(events().size(), 4u);
  EXPECT_EQ(events()[2], std::make_pair(std::string("server-changed"),
                                        std::string(R"({"workspaces":[],"mine":true})")));
  EXPECT_EQ(events()[3].first, "access-changed");
  EXPECT_EQ(wakes(), std::vector<bool>({true, true, true}));
}

// One row of the table: the reply to the second request and the pause it must lead to. `name`
// becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct FailedAnswer {
  const char* name;
  int status;  // 0: no answer at all
  std::string body;
  milliseconds wait;
};

class ChangeFeedFailures : public ChangeFeedTest,
                           public ::testing::WithParamInterface<FailedAnswer> {};

// Every failure waits, then repeats the same request; nothing is told and the session stays.
TEST_P(ChangeFeedFailures, WaitThenAskAgainFromTheSamePosition) {
  const FailedAnswer& c = GetParam();
  start_at("B-2", 4);
  if (c.status == 0) {
    feed.answer(base::fail(server::unreachable_error()));
  } else {
    feed.answer(c.status, c.body);
  }
  const std::vector<milliseconds> one_wait{c.wait};
  // The pause is armed on a runtime thread, so the clock may move only once it is pending.
  // Comparing the whole list also shows that no second wait is running.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == one_wait; }));
  // Stops one millisecond short, at 4999 ms for a 5 s wait, to show that the feed doesn't ask
  // early; the last millisecond then releases request 3.
  timers.advance(c.wait - 1ms);
  EXPECT_EQ(feed.sent(), 2u);
  timers.advance(1ms);
  // Several rows carry boot "C" or seq 5 in a body that doesn't read. Such a body is rejected
  // whole before the position is touched, so the feed still asks from 4 and "B2".
  EXPECT_EQ(feed.request(3).url, url("since=4&boot=B2"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes(), std::vector<bool>({false, false, false}));
  EXPECT_EQ(core.setting("session_token"), "tok");
}

// Only the 404 leads to the long wait. The other rows end as plain errors: no reply, a status
// outside 200 to 299, or a 200 whose body isn't a valid `Changes`, for instance with a negative
// seq or a workspace id given as text.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeFeedFailures,
    ::testing::Values(
        FailedAnswer{"no_answer", 0, "", 5s},
        FailedAnswer{"server_error", 500, R"({"code":"internal","message":"x"})", 5s},
        FailedAnswer{"signed_out", 401, R"({"code":"signed_out","message":"x"})", 5s},
        FailedAnswer{"no_feed", 404, "", 300s},
        FailedAnswer{"not_json", 200, "<html>", 5s},
        FailedAnswer{"no_seq", 200, R"({"boot":"C","workspaces":[1]})", 5s},
        FailedAnswer{"negative_seq", 200, R"({"boot":"C","seq":-1,"workspaces":[1]})", 5s},
        FailedAnswer{"no_workspaces", 200, R"({"boot":"C","seq":5})", 5s},
        FailedAnswer{"text_workspace", 200, R"({"boot":"C","seq":5,"workspaces":["1"]})", 5s},
        FailedAnswer{"no_boot", 200, R"({"seq":5,"workspaces":[1]})", 5s}),
    [](const ::testing::TestParamInfo<FailedAnswer>& entry) { return std::string(entry.param.name); });

TEST_F(ChangeFeedTest, SigningOutMakesTheNextSessionStartWithAFirstPoll) {
  start();
  const std::vector<milliseconds> signed_out_wait{3s};
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == signed_out_wait; }));
  // Without a token a round returns before it builds a request.
  EXPECT_EQ(feed.sent(), 0u);

  core.t.set("session_token", "tok");
  timers.advance(3s);
  EXPECT_EQ(feed.request(1).url, url("since=0&boot="));
  feed.answer(200, R"({"boot":"B","seq":4,"workspaces":[]})");
  EXPECT_EQ(feed.request(2).url, url("since=4&boot=B"));

  {
    // Request 2 is already out, so the token goes while the feed waits for its answer. The braces
    // end the hold on the database before that answer is queued and the next round looks for the
    // token.
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "session_token"));
  }
  feed.answer(200, R"({"boot":"B","seq":5,"workspaces":[1]})");
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == signed_out_wait; }));
  EXPECT_EQ(events().size(), 2u) << "an answer that came in is still told";

  core.t.set("session_token", "tok2");
  timers.advance(3s);
  auto again = feed.request(3);
  // The signed-out round clears only the boot token. The number stays at 5, and the empty boot
  // alone turns this into a first poll, so the workspace listed in the next answer isn't told.
  EXPECT_EQ(again.url, url("since=5&boot=")) << "the position's number is kept";
  EXPECT_EQ(again.bearer_token, "tok2");
  feed.answer(200, R"({"boot":"D","seq":6,"workspaces":[1]})");
  EXPECT_EQ(feed.request(4).url, url("since=6&boot=D"));
  EXPECT_EQ(events().size(), 2u) << "a first poll tells nobody";
}

// Quitting joins the runtime's threads: the feed must give up the request it waits on.
TEST_F(ChangeFeedTest, EndsWhenTheRuntimeStopsAndGivesUpItsRequest) {
  core.t.set("session_token", "tok");
  // A runtime of its own, which the test can shut down while the fixture's keeps running; the
  // second `App` shares the fixture's state.
  auto runtime = std::make_unique<runtime::Runtime>(1, 1);
  core::App app(core.shell, *runtime);
  app.install_state(core.t.state);
  FeedHooks hooks;
  hooks.send = [scripted = &feed](server::HttpClient&, const server::HttpRequest& request) {
    return scripted->send(request);
  };
  start_change_feed(app, timers, std::move(hooks));
  (void)feed.request(1);
  runtime->shutdown();  // returns only once the request was given up
  EXPECT_EQ(feed.sent(), 1u);
  // The abandoned request comes back as an error, which would otherwise mean a 5 s pause. The feed
  // checks for the end before it arms the timer, so none is left.
  EXPECT_TRUE(timers.pending().empty());
  runtime.reset();
}

// Against the stand-in: Bob's PC hears of Ann's change in their workspace, with real timers and
// the service holding each poll until something changes.
class ChangeFeedServiceTest : public test::TwoMembersTest {};

TEST_F(ChangeFeedServiceTest, AMembersChangeReachesTheOtherPc) {
  // Shared with the hook, which belongs to the feed on Bob's runtime and can outlive this
  // function's locals.
  auto answered = std::make_shared<std::atomic<int>>(0);
  FeedHooks hooks;
  hooks.send = [answered](server::HttpClient& http, const server::HttpRequest& request) {
    auto reply = server::http_exchange(http, request);
    ++*answered;
    return reply;
  };
  start_change_feed(bob.core.app, bob.core.app.timers(), std::move(hooks));
  // Ann may write only after this. A change made before the first answer would be covered by it,
  // and a first poll tells nobody, so the event awaited below might never come.
  ASSERT_TRUE(test::wait_for([&] { return *answered >= 1; }));
  EXPECT_FALSE(bob.core.t.events->saw("server-changed"));

  auto put = documents::put_workspace_doc(ann.client(), ws, "note:n1", "library", "{}");
  ASSERT_TRUE(put) << put.error().full_text();
  const std::string told = R"({"workspaces":[)" + std::to_string(ws.value) + R"(],"mine":false})";
  ASSERT_TRUE(test::wait_for([&] {
    for (const auto& [name, payload] : bob.core.t.events->events()) {
      if (name == "server-changed" && payload == told) return true;
    }
    return false;
  }));
  // Emitted after "server-changed", so seeing that one doesn't mean this one is there yet. The key
  // wake-up is set before both and needs no wait.
  EXPECT_TRUE(test::wait_for([&] { return bob.core.t.events->saw("access-changed"); }));
  EXPECT_TRUE(bob.core.t.state->services().key_wake.take());
}

}  // namespace
}  // namespace montaro::workspace
