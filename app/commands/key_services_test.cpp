#include "app/commands/key_services.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/core/app_services.hpp"
#include "app/core/session.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"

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

}  // namespace
}  // namespace montaro::commands
