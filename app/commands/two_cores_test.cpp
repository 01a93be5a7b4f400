// Two application cores in one process against the stand-in: two PCs of one account, each with
// its own keys in memory and its own key upkeep running, hand a workspace key from one to the
// other through the service alone.

#include <gtest/gtest.h>

#include <string>

#include "app/commands/key_services.hpp"
#include "app/core/app_services.hpp"
#include "app/json/writer.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "platform/platform.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

using std::chrono::seconds;

CoreServices with_keys() {
  CoreServices services;
  services.keys = key_services();
  return services;
}

// One PC: a whole core with this build's key hooks, its key upkeep on timers of its own.
struct Pc {
  explicit Pc(const test::StandInService& service) { core.t.set("server_url", service.url()); }

  void sign_in(const test::StandInService& service, const std::string& email) {
    test::sign_in(core, service, email);
  }
  void start_upkeep() { keys::start_key_upkeep(core.app, timers, keys::workspace_key_upkeep()); }
  // The encryption status as the page sees it, once it holds `text`.
  bool status_shows(const std::string& text) {
    return test::wait_for([&] { return core.call("e2e_status").json.find(text) != std::string::npos; });
  }
  keys::KeyCache& keys() { return core.t.state->services().keys; }

  test::CommandCore core{"dev", with_keys(), platform::random_hex(32)};
  core::testing::ManualTimers timers;
};

TEST(TwoCores, TwoPcsOfOneAccountHandAWorkspaceKeyOverInOneProcess) {
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data");
  Pc desk(service), laptop(service);
  desk.sign_in(service, "kim@example.com");
  laptop.sign_in(service, "kim@example.com");

  // The first PC makes the account's key, then, once its rounds wait, an encrypted workspace
  // (a round running beside the creation could give the new workspace a key of its own).
  desk.start_upkeep();
  ASSERT_TRUE(desk.status_shows(R"("state":"ready")")) << desk.core.call("e2e_status").json;
  ASSERT_TRUE(test::wait_for([&] { return desk.timers.pending().size() == 1u; }));
  auto created = desk.core.call("create_workspace", R"({"name":"Studio"})");
  ASSERT_TRUE(created.ok) << created.json;

  // The second registers its device key and waits; both run side by side from here on.
  laptop.start_upkeep();
  ASSERT_TRUE(laptop.status_shows(R"("state":"locked")")) << laptop.core.call("e2e_status").json;
  EXPECT_FALSE(laptop.keys().user_secret());
  const std::string laptop_id = *laptop.core.setting("server_device_id");

  // The desk's next round, thirty virtual seconds on, lists the laptop for approval.
  ASSERT_TRUE(test::wait_for([&] { return desk.timers.pending().size() == 1u; }));
  desk.timers.advance(seconds(30));
  ASSERT_TRUE(desk.status_shows(R"("approvals":[{"deviceId":)" + laptop_id))
      << desk.core.call("e2e_status").json;
  auto allowed = desk.core.call("e2e_allow_device", "{\"device\":" + laptop_id + "}");
  ASSERT_TRUE(allowed.ok) << allowed.json;

  // The laptop's next round opens the user key and, with it, the workspace's key.
  ASSERT_TRUE(test::wait_for([&] { return laptop.timers.pending().size() == 1u; }));
  laptop.timers.advance(seconds(30));
  ASSERT_TRUE(laptop.status_shows(R"("state":"ready")")) << laptop.core.call("e2e_status").json;
  auto listed = laptop.core.call("list_workspaces");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_NE(listed.json.find(R"("name":"Studio")"), std::string::npos) << listed.json;

  // Each core holds the key in memory of its own: the same key, two stores.
  EXPECT_NE(&desk.keys(), &laptop.keys());
  EXPECT_EQ(desk.keys().user_secret(), laptop.keys().user_secret());
  const auto workspace = desk.keys().lock()->ws_keys.begin()->first;
  EXPECT_EQ(desk.keys().ws_key(workspace, 1), laptop.keys().ws_key(workspace, 1));
  ASSERT_TRUE(laptop.keys().ws_key(workspace, 1));
}

}  // namespace
}  // namespace montaro::commands
