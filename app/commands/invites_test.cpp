/*
 * Runs create_invite against a scripted HTTP server and checks three things together: the answer
 * to the page, the request sent and the secrets left in the database. Replies are queued before
 * the calls that use them, and the recorded requests are read afterwards. The secret shows up in
 * the answer and the database but not in the request bodies.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::commands {
namespace {

using test::Answer;
using test::HttpFixture;
using test::ScriptedReply;

class CreateInvite : public ::testing::Test {
 protected:
  void SetUp() override {
    core.t.set("server_url", server.url());
    core.t.set("session_token", "tok");
  }
  // Reads what the command stored for workspace 7, the one each call here names.
  std::vector<std::string> secrets() {
    auto connection = core.t.state->lock_database();
    std::vector<std::string> out;
    for (auto& kept : core::ws_invite_secrets(*connection, server::WorkspaceId(7), 0))
      out.push_back(kept.secret);
    return out;
  }

  HttpFixture server;
  test::CommandCore core{"dev"};
};

TEST_F(CreateInvite, TheCodeCarriesASecretKeptOnlyHere) {
  // This reply leaves out scopes, role_id and registered, which must come back as an empty list
  // and two nulls.
  server.push(ScriptedReply::with(200, R"({"code":"ABC123","expires_at":1900000000})"));
  server.push(ScriptedReply::with(
      200, R"({"code":"XYZ","expires_at":5,"scopes":["ws"],"role_id":3,"registered":false})"));
  Answer first = core.call("create_invite", R"({"workspace":7,"scopes":["ws","project:p1"]})");
  ASSERT_TRUE(first.ok) << first.json;
  std::smatch code;
  ASSERT_TRUE(std::regex_match(
      first.json, code,
      std::regex(R"re(\{"code":"ABC123\.([A-Z2-7]{16})","expires_at":1900000000,"scopes":\[\],"role_id":null,"registered":null\})re")))
      << first.json;
  Answer second = core.call("create_invite", R"({"workspace":7,"scopes":[],"roleId":3})");
  ASSERT_TRUE(second.ok) << second.json;
  // Only the end is compared, since the secret before it is random.
  EXPECT_TRUE(second.json.ends_with(R"(","expires_at":5,"scopes":["ws"],"role_id":3,"registered":false})"))
      << second.json;
  const std::string first_secret = code[1];
  EXPECT_EQ(second.json.find(first_secret), std::string::npos) << "a new secret each time";

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /v1/workspaces/7/invites");
  EXPECT_EQ(sent[0].body, R"({"scopes":["ws","project:p1"],"role_id":null})");
  EXPECT_EQ(sent[1].body, R"({"scopes":[],"role_id":3})");
  auto kept = secrets();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], first_secret);
}

TEST_F(CreateInvite, ABadScopeOrARefusalKeepsNothing) {
  // "project:" lacks an id, and "Library" follows a valid "ws", so one bad scope refuses the whole
  // list.
  for (const char* scopes : {R"(["project:"])", R"(["ws","Library"])"}) {
    Answer answer =
        core.call("create_invite", std::string(R"({"workspace":7,"scopes":)") + scopes + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"That is not a part of the workspace.\"");
  }
  // Scopes are checked before the service is asked.
  EXPECT_TRUE(server.requests().empty());
  // This time the request goes out, but the refusal returns before a secret is made.
  server.push(ScriptedReply::with(403, R"({"code":"forbidden","message":"You can't invite people here."})"));
  Answer refused = core.call("create_invite", R"({"workspace":7,"scopes":["ws"]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("You can't invite people here."), std::string::npos) << refused.json;
  EXPECT_TRUE(secrets().empty());
}

}  // namespace
}  // namespace montaro::commands
