#include "app/keys/key_upkeep.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "app/server/records.hpp"
#include "app/server/request_error.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using KeyUpkeepTest = test_pcs::StandInTest;

TEST(KeyUpkeep, SignedOutAndServerOldEndTheRoundEarly) {
  test::HttpFixture server;
  server.set_handler([](const test::RecordedRequest&) {
    return test::ScriptedReply::with(404, "Not Found");  // no endpoint there
  });
  test::CommandCore core{"dev"};
  core.t.set("server_url", server.url());

  auto signed_out = test::key_round(core, {});
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->state, "signed_out");
  EXPECT_FALSE(signed_out->error);
  EXPECT_TRUE(server.requests().empty());

  core.t.set("session_token", "tok");
  auto old = test::key_round(core, {});
  ASSERT_TRUE(old) << old.error().full_text();
  EXPECT_EQ(old->state, "server_old");
  EXPECT_EQ(old->error, std::string(k_server_old_text));
  ASSERT_EQ(server.requests().size(), 1u);  // relays are not asked for
  EXPECT_EQ(server.requests()[0].target, "/v1/me/keys");
}

TEST(KeyUpkeep, AFailedRoundKeepsTheRecordAndReplacesOnlyTheError) {
  key_material::KeyStatusSlot slot;
  record_round(slot, base::fail("first"));
  ASSERT_TRUE(slot.get());
  EXPECT_EQ(slot.get()->state, "");
  EXPECT_EQ(slot.get()->error, "first");

  key_material::KeyStatus ready;
  ready.state = "ready";
  ready.approvals.push_back({server::DeviceId(7), "Desk"});
  record_round(slot, ready);
  record_round(slot, base::fail(base::Error("outer").caused_by("at 10.0.0.1:80")));
  EXPECT_EQ(slot.get()->state, "ready");
  ASSERT_EQ(slot.get()->approvals.size(), 1u);
  EXPECT_EQ(slot.get()->error, "outer: at [address]");
}

TEST_F(KeyUpkeepTest, ARoundListsPcsAwaitingApprovalAndWritesTheRelays) {
  Pc a(service), b(service);
  a.sign_in(service, "cy@example.com");
  b.sign_in(service, "cy@example.com");
  auto first = test::key_round(a.core, {});  // the first PC makes the user key
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->state, "ready");
  EXPECT_TRUE(first->approvals.empty());

  auto locked = test::key_round(b.core, {});
  ASSERT_TRUE(locked) << locked.error().full_text();
  EXPECT_EQ(locked->state, "locked");
  EXPECT_TRUE(locked->approvals.empty());

  auto round = test::key_round(a.core, {});
  ASSERT_TRUE(round) << round.error().full_text();
  EXPECT_EQ(round->state, "ready");
  EXPECT_FALSE(round->error);
  ASSERT_EQ(round->approvals.size(), 1u);
  EXPECT_EQ(round->approvals[0].device_id.value, *core::read_server_device_id(*b.core.t.state));
  EXPECT_TRUE(a.core.setting("relay_urls").has_value());
}

// A PC of the account without the user key, approved or not, stores a preferences backup as
// given: the round doesn't seal it, which would make it read as the account's own.
TEST_F(KeyUpkeepTest, APlainPreferencesBackupIsNotSealedByTheRound) {
  Pc a(service);
  a.sign_in(service, "di@example.com");
  ASSERT_TRUE(test::key_round(a.core, {}));  // makes the user key
  a.keys().replace({});  // as a PC without the user key: stored as given
  ASSERT_TRUE(documents::put_user_doc(a.client(), "resolve-prefs", R"({"a":1})"));
  auto plain = documents::get_user_doc(a.client(), "resolve-prefs");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->body, R"({"a":1})");

  a.reload();
  ASSERT_TRUE(test::key_round(a.core, {}));
  auto kept = documents::get_user_doc(a.client(), "resolve-prefs");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->body, R"({"a":1})");
  auto read = documents::read_user_text(a.client(), "resolve-prefs");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->text, "");
  EXPECT_FALSE((*read)->sealed);
}

TEST_F(KeyUpkeepTest, WorkspaceFailuresEitherStopTheRoundOrComeFirstInTheError) {
  Pc a(service);
  a.sign_in(service, "ed@example.com");
  for (const char* name : {"One", "Two", "Three"}) ASSERT_TRUE(server::post_workspace(a.client(), name));

  // A failure is its text and the code its maker set; only the code decides.
  struct Failure {
    const char* text;
    std::optional<server::RequestError> code;
  };
  const Failure ok{"", std::nullopt};
  struct Case {
    std::vector<Failure> failures;  // per workspace in order; "" succeeds
    bool round_fails;
    std::optional<std::string> error;
    std::size_t visited;
  } cases[] = {
      {{ok, ok, ok}, false, std::nullopt, 3},
      {{{"first at 10.1.2.3", std::nullopt}, ok, {"second", std::nullopt}}, false,
       "first at [address]", 3},
      {{{"odd", std::nullopt},
        {"The server answered 503 Service Unavailable.", server::RequestError::server_error},
        ok},
       true, "The server answered 503 Service Unavailable.", 2},
      {{{"Montaro can't reach its server. Is it down?", server::RequestError::unreachable}, ok, ok},
       true, "Montaro can't reach its server. Is it down?", 1},
      {{{"You were signed out. Please sign in again.", server::RequestError::signed_out}, ok, ok},
       true, "You were signed out. Please sign in again.", 1},
      // The same words without a code are one workspace's failure, not the service's.
      {{{"The server answered 503 Service Unavailable.", std::nullopt}, ok, ok}, false,
       "The server answered 503 Service Unavailable.", 3},
      {{{"x", server::RequestError::no_endpoint}, ok, ok}, false, "x", 3},
  };
  for (const Case& c : cases) {
    std::size_t visited = 0;
    auto round = test::key_round(a.core,
                                 [&](const RoundContext& context, const server::Workspace&,
                                     key_material::KeyStatus&) -> base::Status {
                                   EXPECT_EQ(context.user_public, *a.keys().user_key_public_text());
                                   const Failure& failure = c.failures[visited++];
                                   if (std::string_view(failure.text).empty()) return {};
                                   if (!failure.code) return base::fail(failure.text);
                                   return base::fail(base::Error(failure.text, *failure.code));
                                 });
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(!round, c.round_fails);
    if (round) {
      EXPECT_EQ(round->error, c.error);
    } else {
      EXPECT_EQ(round.error().full_text(), c.error);
    }
  }
}

}  // namespace
}  // namespace montaro::keys

namespace montaro::keys {
namespace {

int keys_changed(const test::CommandCore& core) {
  int n = 0;
  for (const auto& e : core.t.events->events()) n += e.first == "keys-changed" ? 1 : 0;
  return n;
}

// The wait between rounds runs in virtual time: nothing happens until the test moves it on.
TEST(KeyUpkeepTask, RoundsComeEveryThirtySecondsAndAtOnceWhenWoken) {
  test::CommandCore signed_out{"dev"};  // rounds end at once, without a service
  runtime::testing::ManualTimers timers;
  start_key_upkeep(signed_out.app, timers, {});
  using std::chrono::seconds;
  const std::vector<std::chrono::milliseconds> one_wait{seconds(30)};
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(signed_out) == 1 && timers.pending() == one_wait; }))
      << keys_changed(signed_out) << " rounds, " << timers.pending().size() << " waits";
  EXPECT_EQ(signed_out.t.state->services().key_status.get()->state, "signed_out");

  timers.advance(seconds(29));
  EXPECT_EQ(timers.pending(), one_wait);  // nothing fired, so no round could start
  EXPECT_EQ(keys_changed(signed_out), 1);
  timers.advance(seconds(1));
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(signed_out) == 2 && timers.started() == 2; }));

  signed_out.t.state->services().key_wake.wake();
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(signed_out) == 3 && timers.started() == 3; }));
  EXPECT_EQ(timers.pending(), one_wait);
}

// A round held up by the service: wake-ups meanwhile add one round after it, never one beside it.
TEST(KeyUpkeepTask, WakeUpsDuringARoundStartOneMoreRoundAfterIt) {
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data", {"--hold-path", "/v1/relays"});
  Pc a(service);
  a.sign_in(service, "fay@example.com");
  runtime::testing::ManualTimers timers;
  start_key_upkeep(a.core.app, timers, {});

  ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 1; }));
  for (int i = 0; i < 3; ++i) a.core.t.state->services().key_wake.wake();
  EXPECT_EQ(service.held_requests(), 1);
  EXPECT_EQ(keys_changed(a.core), 0);

  ASSERT_EQ(service.release_held(), 1);
  // The stored wake-up starts the next round without a wait in between.
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(a.core) == 1 && service.held_requests() == 1; }));
  EXPECT_EQ(timers.started(), 0);

  ASSERT_EQ(service.release_held(), 1);
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(a.core) == 2 && timers.started() == 1; }));
  EXPECT_EQ(service.held_requests(), 0);
  EXPECT_EQ(a.core.t.state->services().key_status.get()->state, "ready");
}

// Quitting the program joins the runtime's threads: the key upkeep task must not hold them.
TEST(KeyUpkeepTask, EndsWhenTheRuntimeStops) {
  test::CommandCore signed_out{"dev"};
  auto runtime = std::make_unique<runtime::Runtime>(1, 1);
  core::App app(signed_out.shell, *runtime);
  app.install_state(signed_out.t.state);
  start_key_upkeep(app, app.timers(), {});
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(signed_out) >= 1; }));
  signed_out.t.state->services().key_wake.wake();
  ASSERT_TRUE(test::wait_for([&] { return keys_changed(signed_out) >= 2; }));
  // The task now waits for its next round; shutting down returns without it.
  runtime->shutdown();
  const int rounds = keys_changed(signed_out);
  signed_out.t.state->services().key_wake.wake();
  EXPECT_EQ(keys_changed(signed_out), rounds);
  EXPECT_EQ(signed_out.t.state->services().key_status.get()->state, "signed_out");
  runtime.reset();
}

}  // namespace
}  // namespace montaro::keys
