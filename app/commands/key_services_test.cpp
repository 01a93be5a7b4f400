#include "app/commands/key_services.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "app/core/app_services.hpp"
#include "app/core/session.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::commands {
namespace {

using KeyServicesTest = keys::test_pcs::StandInTest;

TEST_F(KeyServicesTest, ANewWorkspaceIsSealedAtEpochOneForItsCreatorAlone) {
  CoreServices services;
  services.keys = key_services();
  test::CommandCore core{"dev", services, platform::random_hex(32)};
  core.t.set("server_url", service.url());
  test::sign_in(core, service, "ann@example.com");

  test::Answer created = core.call("create_workspace", R"({"name":"Film Club"})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_NE(created.json.find(R"("name":"Film Club")"), std::string::npos) << created.json;

  const server::ApiClient client = server::session_client(*core.t.state);
  auto listed = server::get_workspaces(client);
  ASSERT_TRUE(listed && listed->size() == 1u);
  const server::Workspace& ws = (*listed)[0];
  EXPECT_TRUE(ws.name.starts_with("e1:1:")) << ws.name;
  EXPECT_EQ(key_material::open_ws_name(core.t.state->services().keys, ws.id, ws.name), "Film Club");
  auto keys = server::get_workspace_keys(client, ws.id);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->epoch, 1);
  ASSERT_EQ(keys->mine.size(), 1u);
  ASSERT_EQ(keys->members.size(), 1u);
  EXPECT_EQ(keys->members[0].epochs, std::vector<std::int64_t>{1});
}

// The name is checked before anything is made: a name the workspace can't have leaves no
// workspace behind under the placeholder name.
TEST_F(KeyServicesTest, ANameThatCantBeStoredCreatesNoWorkspace) {
  CoreServices services;
  services.keys = key_services();
  test::CommandCore core{"dev", services, platform::random_hex(32)};
  core.t.set("server_url", service.url());
  test::sign_in(core, service, "ann@example.com");

  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "é";
  const std::string too_long = "That name is too long (80 characters at most).";
  const struct {
    std::string name;
    std::string answer;
  } cases[] = {{std::string(5000, 'x'), too_long},
               {accents, too_long},
               {" \t\u00a0\u3000", "Give it a name."},
               {"", "Give it a name."}};
  for (const auto& c : cases) {
    test::Answer refused = core.call("create_workspace", R"({"name":)" + json::quote(c.name) + "}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, json::quote(c.answer)) << c.name.substr(0, 20);
  }
  const server::ApiClient client = server::session_client(*core.t.state);
  auto listed = server::get_workspaces(client);
  ASSERT_TRUE(listed) << listed.error().full_text();
  EXPECT_TRUE(listed->empty());

  test::Answer created = core.call("create_workspace", R"({"name":"  Film Club\t"})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_NE(created.json.find(R"("name":"Film Club",)"), std::string::npos) << created.json;
  listed = server::get_workspaces(client);
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(
      key_material::open_ws_name(core.t.state->services().keys, (*listed)[0].id, (*listed)[0].name),
      "Film Club");
}

// A round visiting the workspaces and a creation giving a new one its first key and name take
// turns: the creation's key steps don't begin while the visit goes on, or the round could key the
// workspace under its placeholder name. The blocking pool has two threads: the visit holds one, so
// a job handed in after the creation's runs only once the creation's key step has, unless that
// step waits for its turn.
TEST(KeyMakingTurns, ACreationsKeyStepsWaitWhileARoundVisitsTheWorkspaces) {
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data", {"--record-requests"});
  std::atomic<int> handed_in{0};
  CoreServices services;
  services.keys = key_services();
  services.keys.ensure_user_key =
      [real = services.keys.ensure_user_key, &handed_in](
          core::App& app, core::AppState& state,
          const server::ApiClient& client) -> boost::asio::awaitable<base::Result<bool>> {
    // Runs on this coroutine's strand once it waits, so after its key step was handed in.
    boost::asio::post(co_await boost::asio::this_coro::executor, [&handed_in] { ++handed_in; });
    co_return co_await real(app, state, client);
  };
  test::CommandCore core{"dev", services, platform::random_hex(32), 2};
  core.t.set("server_url", service.url());
  test::sign_in(core, service, "ann@example.com");
  ASSERT_TRUE(core.call("create_workspace", R"({"name":"First"})").ok);

  std::promise<void> visiting, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  bool first_visit = true;
  keys::WorkspaceUpkeep gated = [&](const keys::RoundContext&, const server::Workspace&,
                                    key_material::KeyStatus&) -> base::Status {
    if (std::exchange(first_visit, false)) {
      visiting.set_value();
      released.wait();
    }
    return {};
  };
  base::Result<key_material::KeyStatus> round = base::fail("not run");
  std::thread rounding([&] { round = test::key_round(core, gated); });
  auto visit_begun = visiting.get_future();
  EXPECT_EQ(visit_begun.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const std::size_t before = service.received_requests().size();
  test::Answer created{false, "not run"};
  std::thread creating([&] { created = core.call("create_workspace", R"({"name":"Second"})"); });
  EXPECT_TRUE(test::wait_for([&] { return handed_in == 2; }));
  std::promise<std::size_t> seen;
  core.runtime.spawn_blocking([&] { seen.set_value(service.received_requests().size()); });
  auto at_marker = seen.get_future();
  if (at_marker.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    EXPECT_EQ(at_marker.get(), before) << "the creation asked the service during the visit";
  } else {
    ADD_FAILURE() << "the blocking pool never ran the marker";
  }

  go_on.set_value();
  rounding.join();
  creating.join();
  ASSERT_TRUE(round) << round.error().full_text();
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_NE(created.json.find(R"("name":"Second")"), std::string::npos) << created.json;
}

}  // namespace
}  // namespace montaro::commands
