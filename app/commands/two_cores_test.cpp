// Two application cores in one process against the stand-in: two PCs of one account, each with
// its own keys in memory and its own key upkeep running, hand a workspace key from one to the
// other through the service alone.

#include <gtest/gtest.h>

#include <string>

#include "app/commands/testing/upkeep_pc.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

using std::chrono::seconds;
using testing::UpkeepPc;

TEST(TwoCores, TwoPcsOfOneAccountHandAWorkspaceKeyOverInOneProcess) {
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data");
  UpkeepPc desk(service), laptop(service);
  desk.sign_in(service, "kim@example.com");
  laptop.sign_in(service, "kim@example.com");

  // The first PC makes the account's key, then, once its rounds wait, an encrypted workspace
  // (a round running beside the creation could give the new workspace a key of its own).
  desk.start_upkeep();
  ASSERT_TRUE(desk.status_shows(R"("state":"ready")")) << desk.core.call("e2e_status").json;
  ASSERT_TRUE(desk.upkeep_waits());
  auto created = desk.core.call("create_workspace", R"({"name":"Studio"})");
  ASSERT_TRUE(created.ok) << created.json;

  // The second registers its device key and waits; both run side by side from here on.
  laptop.start_upkeep();
  ASSERT_TRUE(laptop.status_shows(R"("state":"locked")")) << laptop.core.call("e2e_status").json;
  EXPECT_FALSE(laptop.keys().user_secret());
  const std::string laptop_id = *laptop.core.setting("server_device_id");

  // The desk's next round, thirty virtual seconds on, lists the laptop for approval.
  ASSERT_TRUE(desk.upkeep_waits());
  desk.timers.advance(seconds(30));
  ASSERT_TRUE(desk.status_shows(R"("approvals":[{"deviceId":)" + laptop_id))
      << desk.core.call("e2e_status").json;
  auto allowed = desk.core.call("e2e_allow_device", "{\"device\":" + laptop_id + "}");
  ASSERT_TRUE(allowed.ok) << allowed.json;

  // The laptop's next round opens the user key and, with it, the workspace's key.
  ASSERT_TRUE(laptop.upkeep_waits());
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
