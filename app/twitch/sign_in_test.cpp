// The device-code sign-in, the disconnect and the cancel, against the stand-in Twitch over a real
// montaro.db, with the sign-in's waits in virtual time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/activity.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/twitch/sign_in.hpp"
#include "app/twitch/testing/twitch_fixture.hpp"
#include "app/twitch/twitch_link.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/async_mutex.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/twitch_stand_in.hpp"

namespace montaro::twitch {
namespace {

using test::EnvGuard;
using test::TwitchRoute;

// Has to match the text `store_account` logs, word for word.
constexpr std::string_view k_connected =
    "Connected Twitch: clips from your streams become markers on your recordings";

class SignIn : public ::testing::Test {
 protected:
  SignIn() {
    obs::obs_tables(*f.state).twitch_wake.listen([this] { ++ends_; });
  }
  // The listener captures `this`, so it is removed before the members it uses are destroyed.
  ~SignIn() override { obs::obs_tables(*f.state).twitch_wake.listen({}); }

  base::Expected<DeviceCode, std::string> connect() { return f.run(twitch_connect(f.app, timers)); }
  // Lets the sign-in tasks' waits run out once they have all begun.
  void tick(std::size_t waiting = 1) {
    // An advance made before a task has set its timer would not count toward that wait, so the
    // number of pending timers has to match first.
    ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == waiting; }));
    timers.advance(std::chrono::seconds(1));
  }
  void wait_ends(int n) {
    // `n` is the total since the fixture was made, not since the last call.
    ASSERT_TRUE(test::wait_for([&] { return ends_.load() == n; })) << ends_.load();
  }
  std::optional<std::string> setting(std::string_view key) {
    return core::get_setting(*f.state, key);
  }
  // Counts the change events since the start of the test, so a test that loops has to compare with
  // an earlier count.
  int changed() {
    int n = 0;
    for (const auto& e : f.events->events()) n += e.first == "twitch-changed" ? 1 : 0;
    return n;
  }
  std::vector<std::string> clip_activity() {
    auto connection = f.state->lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 100).value();
    std::vector<std::string> texts;
    for (const auto& row : rows) {
      if (row.kind == "clip") texts.push_back(row.text);
    }
    return texts;
  }
  TwitchState state() { return copy_twitch_state(*f.state); }
  std::string client() { return twitch.client_id(); }

  // `f` and `twitch` refer into `linked`, so it has to be declared before them.
  testing::TwitchFixture linked;
  obs::testing::FlagFixture& f = linked.app;
  test::TwitchStandIn& twitch = linked.twitch;
  runtime::testing::ManualTimers timers;

 private:
  // Atomic because the wakes come from the runtime's tasks while the test thread polls the count.
  std::atomic<int> ends_{0};
};

TEST_F(SignIn, ConnectsAfterTwoPendingAnswersAndStoresTheAccount) {
  twitch.set_pending(2);
  twitch.set_user("141981764", "teamstream", "TeamStream");
  auto code = connect();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->user_code, "MONTARO1");
  EXPECT_EQ(code->verification_uri, twitch.url() + "/activate?device-code=MONTARO1");
  EXPECT_EQ(state().device, *code);
  EXPECT_EQ(changed(), 1);

  // Two pending answers and the grant make three requests, one for each tick. Waiting for request
  // `i` shows that the tick led to it.
  for (std::size_t i = 1; i <= 3; ++i) {
    tick();
    ASSERT_TRUE(twitch.wait_requests(TwitchRoute::token, i));
  }
  wait_ends(1);

  // Equal to a fresh state: neither the pending code nor an error is left.
  EXPECT_EQ(state(), TwitchState{});
  EXPECT_EQ(setting(k_twitch_access), twitch.access_token());
  EXPECT_EQ(setting(k_twitch_refresh), twitch.refresh_token());
  EXPECT_EQ(setting(k_twitch_user_id), "141981764");
  // The display name is stored here, not the lower-case login.
  EXPECT_EQ(setting(k_twitch_login), "TeamStream");
  EXPECT_EQ(clip_activity(), std::vector<std::string>{std::string(k_connected)});
  // One event comes from the connect and one from the end of the task.
  EXPECT_EQ(changed(), 2);
  EXPECT_TRUE(obs::obs_tables(*f.state).twitch_wake.take());

  // The exact bytes of each form, and the user lookup with the stored token.
  auto devices = twitch.requests(TwitchRoute::device);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].body, "client_id=" + client() + "&scopes=");
  for (const auto& token : twitch.requests(TwitchRoute::token)) {
    EXPECT_EQ(token.body, "client_id=" + client() +
                              "&scopes=&device_code=device-code-1&grant_type=urn%3Aietf%3Aparams%"
                              "3Aoauth%3Agrant-type%3Adevice_code");
  }
  auto users = twitch.requests(TwitchRoute::users);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].header("Authorization"), "Bearer " + twitch.access_token());
}

TEST_F(SignIn, ShownNameFallsBackToTheLogin) {
  // The lookup is answered with a null `display_name`, which leaves only the login `bob` to store.
  twitch.push(
      TwitchRoute::users,
      test::ScriptedReply::with(200, R"({"data":[{"id":"7","login":"bob","display_name":null}]})"));
  ASSERT_TRUE(connect());
  tick();
  wait_ends(1);
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(setting(k_twitch_user_id), "7");
  EXPECT_EQ(setting(k_twitch_login), "bob");
}

TEST_F(SignIn, RefusalsOtherThanPendingStopTheSignIn) {
  // The capitalised message shows that the pending answer is matched by case, and `slow_down` that
  // it doesn't count as pending.
  for (const std::string message : {"Authorization_Pending", "slow_down", "invalid device code"}) {
    SCOPED_TRACE(message);
    // Events add up over the loop, so each round measures from its own start: one for the connect
    // and one for the task's end.
    const int before = changed();
    twitch.refuse_device_grant(message);
    ASSERT_TRUE(connect());
    tick();
    // The task clears `device` and sets the error in one update, so once the code is gone the
    // error can be checked.
    ASSERT_TRUE(test::wait_for([&] { return !state().device.has_value(); }));
    EXPECT_EQ(state().error, "Twitch sign-in stopped: " + message);
    EXPECT_EQ(setting(k_twitch_access), std::nullopt);
    EXPECT_EQ(clip_activity(), std::vector<std::string>{});
    // The event is sent after the state update seen above, so it needs a wait of its own.
    ASSERT_TRUE(test::wait_for([&] { return changed() == before + 2; }));
  }
  EXPECT_TRUE(timers.pending().empty());
}

TEST_F(SignIn, ACodeThatLivesNoTimeExpiresBeforeAnyTokenRequest) {
  // With an interval of 1 s and a lifetime of 0, the first wake-up finds 1 > 0 and gives up before
  // asking.
  twitch.set_device_timing(1, 0);
  ASSERT_TRUE(connect());
  tick();
  wait_ends(1);
  EXPECT_EQ(state().error, "The Twitch code expired before it was entered. Connect again.");
  EXPECT_EQ(state().device, std::nullopt);
  EXPECT_TRUE(twitch.requests(TwitchRoute::token).empty());
}

TEST_F(SignIn, AReplyWithoutADeviceCodeStartsNothing) {
  update_twitch_state(*f.state, [](TwitchState& s) { s.error = "Earlier failure"; });
  // A 200 reply with no `device_code`: the status passes and reading the reply is what fails.
  twitch.push(TwitchRoute::device,
              test::ScriptedReply::with(200, R"({"user_code":"ABCD","interval":1})"));
  auto code = connect();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Twitch didn't send a code.");
  // `twitch_connect` returns before it touches the state, so the earlier error is still there and
  // no event is sent.
  EXPECT_EQ(state().error, "Earlier failure");
  EXPECT_EQ(state().device, std::nullopt);
  EXPECT_EQ(changed(), 0);
  EXPECT_TRUE(timers.pending().empty());
}

TEST_F(SignIn, DeviceRefusalFailsTheCommandAndKeepsAPendingSignIn) {
  twitch.set_pending(1);
  auto first = connect();
  ASSERT_TRUE(first);
  // Scripted after the first connect has finished, so that the refusal meets the second.
  twitch.push(TwitchRoute::device, test::twitch_refusal(400, "invalid client"));
  auto second = connect();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Twitch refused to start the sign-in: invalid client");
  EXPECT_EQ(state().device, *first);
  // The first sign-in is still pending; cancelling it and letting its wait run out leaves no task
  // behind when the fixture goes.
  twitch_cancel(*f.state);
  tick();
  wait_ends(1);
}

TEST_F(SignIn, ASecondConnectSupersedesTheFirst) {
  twitch.set_pending(1);
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  ASSERT_NE(first->user_code, second->user_code);

  // Both waits run out: the first task ends untouched, the second asks and hears "pending".
  tick(2);
  // Only the superseded task has ended; the other got a pending answer and goes on.
  wait_ends(1);
  ASSERT_TRUE(twitch.wait_requests(TwitchRoute::token, 1));
  // The second task has to be waiting again before the next tick, or time would move on without
  // it.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  EXPECT_EQ(state().device, *second);
  EXPECT_EQ(state().error, std::nullopt);

  // The single pending answer is used up, so this request is granted.
  tick();
  wait_ends(2);
  EXPECT_EQ(state(), TwitchState{});
  // The first device code must not appear: its task ended without asking for a token.
  for (const auto& token : twitch.requests(TwitchRoute::token)) {
    EXPECT_EQ(token.field("device_code"), "device-code-2");
  }
  EXPECT_EQ(setting(k_twitch_login), "TeamStream");
}

TEST_F(SignIn, CancelKeepsTheErrorAndEndsTheTaskAtItsNextWakeUp) {
  ASSERT_TRUE(connect());
  // Set after connecting, because a successful connect clears the error.
  update_twitch_state(*f.state, [](TwitchState& s) { s.error = "Earlier failure"; });
  twitch_cancel(*f.state);
  EXPECT_EQ(state().device, std::nullopt);
  EXPECT_EQ(state().error, "Earlier failure");
  // This one event is the connect's, as the cancel sends none; the second below comes from the
  // task's end.
  EXPECT_EQ(changed(), 1);

  tick();
  wait_ends(1);
  EXPECT_EQ(state().error, "Earlier failure");
  EXPECT_EQ(changed(), 2);
  // The task woke, found its code gone and ended without a request.
  EXPECT_TRUE(twitch.requests(TwitchRoute::token).empty());
  EXPECT_EQ(setting(k_twitch_access), std::nullopt);
}

TEST_F(SignIn, CancelWithNothingPendingChangesNothing) {
  update_twitch_state(*f.state, [](TwitchState& s) { s.error = "Earlier failure"; });
  twitch_cancel(*f.state);
  EXPECT_EQ(state().error, "Earlier failure");
  EXPECT_EQ(changed(), 0);
}

TEST_F(SignIn, WithoutAClientIdTwitchIsOff) {
  // With the variable unset the client id is empty, and `twitch_connect` answers before it sends
  // anything.
  EnvGuard none("MONTARO_TWITCH_CLIENT_ID", std::nullopt);
  auto code = connect();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Twitch isn't set up in this version of Montaro yet.");
  EXPECT_TRUE(twitch.requests().empty());
  EXPECT_EQ(changed(), 0);
}

// Adds a link written straight into the settings, so these tests need no sign-in task and no
// ticks.
class Disconnect : public SignIn {
 protected:
  void link(std::string_view access) {
    f.setting(k_twitch_access, access);
    f.setting(k_twitch_refresh, "refresh-1");
    f.setting(k_twitch_user_id, "141981764");
    f.setting(k_twitch_login, "TeamStream");
  }
  base::Status disconnect() { return f.run(twitch_disconnect(f.app)); }
  // Gives 4 after `link` and 0 once the account is unlinked.
  std::int64_t link_keys() {
    return f.count(
        "SELECT COUNT(*) FROM settings WHERE key IN ('twitch_access', 'twitch_refresh', "
        "'twitch_user_id', 'twitch_login')");
  }
};

TEST_F(Disconnect, WithNoAccountSendsNothingAndResets) {
  // Fills the pending code, the error and the last check, so the comparison with a fresh state
  // shows that all three are reset.
  update_twitch_state(*f.state, [](TwitchState& s) {
    s.device = DeviceCode{"ABCD", "https://www.twitch.tv/activate"};
    s.error = "Earlier failure";
    s.last_check = 5;
  });
  ASSERT_TRUE(disconnect());
  // With no stored token there is nothing to revoke, so Twitch isn't contacted.
  EXPECT_TRUE(twitch.requests().empty());
  EXPECT_EQ(state(), TwitchState{});
  EXPECT_EQ(changed(), 1);
}

TEST_F(Disconnect, RevokesDeletesTheFourKeysAndKeepsTheClips) {
  link("access-1");
  // A stored clip, there to show that unlinking removes the settings but not the clips.
  ASSERT_TRUE(f.state->lock_database()->db.run(
      "INSERT INTO twitch_clips (id, title, creator, url, duration_ms, created_ms) "
      "VALUES ('c1', 'A clip', 'viewer', 'https://clips.twitch.tv/c1', 30000, 0)"));
  ASSERT_TRUE(disconnect());

  auto revokes = twitch.requests(TwitchRoute::revoke);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].body, "client_id=" + client() + "&token=access-1");
  EXPECT_EQ(link_keys(), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM twitch_clips"), 1);
  EXPECT_EQ(changed(), 1);
}

TEST_F(Disconnect, ARefusedRevocationStillEndsTheLink) {
  link("access-1");
  // Twitch's refusal doesn't fail the disconnect: it still reports success and the four keys go.
  twitch.push(TwitchRoute::revoke, test::twitch_refusal(400, "Invalid token"));
  ASSERT_TRUE(disconnect());
  EXPECT_EQ(link_keys(), 0);
}

// Runs after every job queued on its strand before it, each up to its first wait.
boost::asio::awaitable<void> say_reached(std::promise<void>* reached) {
  // `reached` is borrowed, so the caller has to wait on its future before the promise leaves
  // scope.
  reached->set_value();
  co_return;
}

TEST_F(Disconnect, WaitsForARenewalHoldingTheTokenLock) {
  link("access-1");
  // One strand for both coroutines is what puts `say_reached` behind the disconnect's first
  // stretch.
  auto strand = boost::asio::make_strand(runtime::io_context(f.app.runtime()));
  std::future<base::Status> done;
  {
    // A renewal in progress: it holds the lock and stores a new access token before it lets go.
    base::AsyncMutex::Guard renewal = base::lock_blocking(twitch_tables(*f.state).token_lock);
    done = boost::asio::co_spawn(strand, twitch_disconnect(f.app), boost::asio::use_future);
    // Once this has run, the disconnect has gone as far as it can without the lock.
    std::promise<void> reached;
    boost::asio::co_spawn(strand, say_reached(&reached), boost::asio::detached);
    reached.get_future().wait();
    // Stored while the lock is still held, so the disconnect sees this token only if it reads the
    // setting after getting the lock.
    f.setting(k_twitch_access, "access-2");
  }
  // Called outside the scope, when the guard has let go; waiting inside would never end, since the
  // disconnect needs that lock.
  ASSERT_TRUE(done.get());
  auto revokes = twitch.requests(TwitchRoute::revoke);
  ASSERT_EQ(revokes.size(), 1u);
  // `access-1` here would mean that the token was read before the lock was taken.
  EXPECT_EQ(revokes[0].field("token"), "access-2");
  EXPECT_EQ(link_keys(), 0);
}

}  // namespace
}  // namespace montaro::twitch
