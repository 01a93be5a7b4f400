// Signing in wakes the key upkeep, whose round makes the account's first user key; a workspace
// created the moment sign-in ends needs that key as well, and the round may list the workspace
// while it is being keyed and named. They meet on every fresh account.

#include <gtest/gtest.h>

#include <string>

#include "app/commands/testing/upkeep_pc.hpp"
#include "app/core/session.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/server/calls.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

TEST(FirstKeyRace, AWorkspaceCreatedAsSoonAsSignInEndsOnTenFreshAccounts) {
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data");
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    testing::UpkeepPc pc(service);
    // As the program starts: one round while signed out, then the upkeep waits for a wake-up.
    pc.start_upkeep();
    ASSERT_TRUE(pc.upkeep_waits());
    pc.sign_in(service, "fresh" + std::to_string(run) + "@example.com");
    auto created = pc.core.call("create_workspace", R"({"name":"Studio"})");
    ASSERT_TRUE(created.ok) << created.json;

    // One user key came of it, held here and the account's; the name opens with the new key.
    ASSERT_TRUE(pc.status_shows(R"("state":"ready")")) << pc.core.call("e2e_status").json;
    ASSERT_TRUE(pc.upkeep_waits());
    const server::ApiClient client = server::session_client(*pc.core.t.state);
    auto mine = server::get_my_keys(client);
    ASSERT_TRUE(mine && mine->public_key);
    EXPECT_EQ(pc.keys().user_key_public_text(), mine->public_key);
    auto listed = server::get_workspaces(client);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const server::Workspace& ws = (*listed)[0];
    EXPECT_EQ(key_material::open_ws_name(pc.keys(), ws.id, ws.name), "Studio");
  }
}

}  // namespace
}  // namespace montaro::commands
