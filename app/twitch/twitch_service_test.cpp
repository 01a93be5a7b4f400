// The clip service in virtual time against the stand-in Twitch: when it checks, what it keeps of
// each outcome, and that without a client id or a linked account it never checks at all.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/twitch/clip_check.hpp"
#include "app/twitch/testing/twitch_fixture.hpp"
#include "app/twitch/twitch_api.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::twitch {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using test::TwitchRequest;
using test::TwitchRoute;

ScriptedReply empty_page() { return ScriptedReply::with(200, R"({"data":[],"pagination":{}})"); }

// Linked, with a stream that ended just now; the service runs on the fixture's runtime with
// timers moved by hand, and the runtime stops before anything it uses goes.
struct ServiceFixture : testing::TwitchFixture {
  ServiceFixture() {
    sign_in();
    app.setting("twitch_user_id", "42");
    const std::int64_t now = app.now_ms();
    auto connection = app.state->lock_database();
    EXPECT_TRUE(connection->db.run(
        "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (?1, ?2, 0)", now - 60'000,
        now));
  }
  ~ServiceFixture() { app.app.runtime().shutdown(); }

  void start() {
    boost::asio::co_spawn(runtime::io_context(app.app.runtime()), twitch_service(app.app, timers),
                          boost::asio::detached);
  }
  void wake() { obs::obs_tables(*app.state).twitch_wake.wake(); }
  std::size_t checks_told() {
    std::size_t n = 0;
    for (const auto& e : app.events->events()) n += e.first == "twitch-changed" ? 1 : 0;
    return n;
  }
  // After `checks` emitted checks, waiting on its one-minute timer.
  bool resting_after(std::size_t checks) {
    return test::wait_for([&] {
      return checks_told() == checks &&
             timers.pending() == std::vector<std::chrono::milliseconds>{60s};
    });
  }
  std::size_t queries() { return twitch.requests(TwitchRoute::clips).size(); }

  runtime::testing::ManualTimers timers;
};

TEST(TwitchService, AWakeDuringACheckGivesAnotherCheckStraightAfter) {
  ServiceFixture f;
  // The stand-in calls a copy of its handler, so the count lives outside it.
  auto served = std::make_shared<std::atomic<int>>(0);
  f.twitch.set_handler(TwitchRoute::clips, [&f, served](const TwitchRequest&) {
    if (served->fetch_add(1) == 0) f.wake();
    return empty_page();
  });
  f.wake();
  f.start();
  ASSERT_TRUE(f.resting_after(2));
  EXPECT_EQ(f.queries(), 2u);  // the timer never ran out: both came from the wakes

  f.timers.advance(60s);
  ASSERT_TRUE(f.resting_after(3));
  EXPECT_EQ(f.queries(), 3u);
}

TEST(TwitchService, KeepsEachOutcomeInTheState) {
  ServiceFixture f;
  f.twitch.set_handler(TwitchRoute::clips, [](const TwitchRequest&) {
    return test::twitch_refusal(429, "Too Many Requests");
  });
  f.start();
  ASSERT_TRUE(test::wait_for([&] { return f.timers.pending().size() == 1; }));
  EXPECT_EQ(f.queries(), 0u);  // the first check waits a minute
  f.timers.advance(60s);
  ASSERT_TRUE(f.resting_after(1));
  EXPECT_EQ(copy_twitch_state(*f.app.state).error, std::string(k_slow_down));

  f.twitch.set_handler(TwitchRoute::clips, [](const TwitchRequest&) { return empty_page(); });
  f.timers.advance(60s);
  ASSERT_TRUE(f.resting_after(2));
  const TwitchState state = copy_twitch_state(*f.app.state);
  EXPECT_EQ(state.error, std::nullopt);
  EXPECT_EQ(state.last_check, f.app.now_ms());
}

TEST(TwitchService, WithoutAClientIdOrALinkedAccountNeverChecks) {
  for (const bool without_client_id : {true, false}) {
    ServiceFixture f;
    std::optional<test::EnvGuard> no_client_id;
    if (without_client_id) {
      no_client_id.emplace("MONTARO_TWITCH_CLIENT_ID", std::nullopt);
    } else {
      auto connection = f.app.state->lock_database();
      ASSERT_TRUE(core::delete_setting(*connection, k_twitch_refresh));
    }
    f.wake();
    f.start();
    // The stored wake ends the first wait at once; the second one waits on the timer.
    ASSERT_TRUE(
        test::wait_for([&] { return f.timers.started() == 2 && f.timers.pending().size() == 1; }));
    f.timers.advance(60s);
    ASSERT_TRUE(
        test::wait_for([&] { return f.timers.started() == 3 && f.timers.pending().size() == 1; }));
    f.wake();
    ASSERT_TRUE(
        test::wait_for([&] { return f.timers.started() == 4 && f.timers.pending().size() == 1; }));
    EXPECT_EQ(f.queries(), 0u) << without_client_id;
    EXPECT_EQ(f.checks_told(), 0u) << without_client_id;
  }
}

}  // namespace
}  // namespace montaro::twitch
