/*
 * Runs the access commands from the PCs of ann, bob and cleo and compares the JSON replies with
 * golden texts or literal values. Ann's person owns the workspace, so the same command can be
 * asked as owner and as ordinary member. Two tests skip the seed file and add one override or
 * grant of their own to a workspace without roles. The last test needs no workspace and checks the
 * device lookup on hand-made members.
 */
#include "app/access/perm_queries.hpp"

#include <gtest/gtest.h>

#include "app/access/testing/seeded_workspace.hpp"
#include "json/writer.hpp"

namespace montaro::access {
namespace {

using test_seed::golden;

class PermQueriesTest : public test_seed::SeededWorkspaceTest {
 protected:
  test::Answer my_permissions(Pc& pc, const std::string& label) {
    // The label may be any text, so it has to be quoted as JSON, while the workspace id goes in as
    // a bare number.
    return pc.core.call("my_permissions", "{\"workspace\":" + std::to_string(ws.value) +
                                              ",\"label\":" + json::quote(label) + "}");
  }
  // Once the row is gone this PC can no longer be matched to a member, while the member list
  // fetched from the service stays as it was.
  void forget_device_id(Pc& pc) {
    auto connection = pc.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DELETE FROM settings WHERE key = 'server_device_id'"));
  }
};

TEST_F(PermQueriesTest, EachPcsBitsAtEveryPlaceMatchTheGolden) {
  seed("film_access.json");
  // A fatal assertion inside seed only leaves seed, so the test has to stop itself before
  // comparing half-filled data.
  if (HasFatalFailure()) return;
  json::Writer w;
  w.begin_object();
  for (auto [email, pc] : {std::pair{"ann@example.com", &ann}, std::pair{"bob@example.com", &bob},
                           std::pair{"cleo@example.com", &cleo}}) {
    w.key(email);
    w.begin_object();
    // Every place of the workspace, two that name nothing, and a text that is no scope key.
    for (const char* label : {"ws", "library", "artifacts", "series:s", "series:t", "project:a",
                              "project:b", "project:c", "project:d", "project:e", "project:gone",
                              "no key at all"}) {
      const test::Answer answer = my_permissions(*pc, label);
      ASSERT_TRUE(answer.ok) << label << ": " << answer.json;
      w.key(label);
      w.raw(answer.json);
    }
    w.end_object();
  }
  w.end_object();
  EXPECT_EQ(w.text(), golden("my_permissions.json"));
}

TEST_F(PermQueriesTest, WhoSeesWhatMatchesTheGoldenAndOnlyTheOwnersPcSaysOwner) {
  seed("film_access.json");
  if (HasFatalFailure()) return;
  const test::Answer from_bob = bob.core.call("workspace_access", ws_arg());
  ASSERT_TRUE(from_bob.ok) << from_bob.json;
  EXPECT_EQ(from_bob.json, golden("workspace_access.json"));

  const test::Answer from_ann = ann.core.call("workspace_access", ws_arg());
  ASSERT_TRUE(from_ann.ok) << from_ann.json;
  std::string as_owner = golden("workspace_access.json");
  ASSERT_TRUE(as_owner.starts_with(R"({"owner":false,)"));
  // The replaced prefix, up to and including the comma after false, is 15 characters long. Only
  // that flag depends on the asking PC; the rest must match byte for byte.
  as_owner.replace(0, 15, R"({"owner":true,)");
  EXPECT_EQ(from_ann.json, as_owner);
}

TEST_F(PermQueriesTest, WithoutRolesAnEditorHoldsNothingWhateverTheOverrides) {
  ASSERT_TRUE(server::put_override(ann.client(), ws,
                                   {"ws", std::nullopt, user("bob@example.com"), 31, 0}));
  // With neither a role nor a grant, bob is no member to the model, so an override allowing all 31
  // bits adds nothing. Ann gets 31 as owner.
  EXPECT_EQ(my_permissions(bob, "ws").json, "0");
  EXPECT_EQ(my_permissions(ann, "ws").json, "31");
}

// The sharing PC lets a member without roles download where the grants reach, and so the bits
// that decide whether the page offers Download say so too: View and Download, nothing more.
TEST_F(PermQueriesTest, WithoutRolesAGrantedPlaceCanBeSeenAndDownloaded) {
  ASSERT_TRUE(server::put_grant(ann.client(), ws, user("bob@example.com"), "library", true));
  struct Case {
    const char* label;
    const char* bits;
  } cases[] = {{"library", "3"}, {"ws", "0"}, {"artifacts", "0"}};
  // Reach is looked up from a scope towards ws, so a grant on the library opens neither ws above
  // it nor the artifacts beside it.
  for (const Case& c : cases) EXPECT_EQ(my_permissions(bob, c.label).json, c.bits) << c.label;
}

TEST_F(PermQueriesTest, WithoutThisPcsDeviceIdThereIsNoPersonButEveryoneIsListed) {
  seed("film_access.json");
  if (HasFatalFailure()) return;
  forget_device_id(ann);
  for (const char* label : {"ws", "project:a"}) EXPECT_EQ(my_permissions(ann, label).json, "0");
  const test::Answer listed = ann.core.call("workspace_access", ws_arg());
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(listed.json, golden("workspace_access.json"));
}

TEST_F(PermQueriesTest, ServiceRefusalsAndBadArgumentsAreTheReply) {
  struct Case {
    std::string command;
    std::string args;
    std::string reply;
  } cases[] = {
      {"my_permissions", R"({"workspace":999,"label":"ws"})", R"("There is no such workspace.")"},
      {"workspace_access", R"({"workspace":999})", R"("There is no such workspace.")"},
      {"my_permissions", ws_arg(), R"("command my_permissions missing required key label")"},
  };
  for (const Case& c : cases) {
    const test::Answer answer = bob.core.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    // An error reply is a JSON string, so the expected texts carry their own quotes.
    EXPECT_EQ(answer.json, c.reply);
  }
}

TEST(PcPerson, FirstMemberOwningTheDeviceAndOwnerByAnyOfItsRows) {
  auto member = [](std::int64_t user, server::WorkspaceRole as, std::vector<std::int64_t> ids) {
    server::Member m;
    m.user.id = server::UserId{user};
    m.role = as;
    for (auto id : ids) m.devices.push_back({server::DeviceId{id}, "pc", ""});
    return m;
  };
  using enum server::WorkspaceRole;
  // Device 21 is listed under users 2 and 3 and resolves to 2, the earlier row. Device 30 sits on
  // an editor row of user 1, who still counts as owner through the first row.
  const std::vector<server::Member> members{member(1, owner, {10}), member(2, editor, {20, 21}),
                                            member(3, editor, {21}), member(1, editor, {30})};
  struct Case {
    std::optional<std::int64_t> device;
    std::optional<std::int64_t> user;
    bool owner;
  } cases[] = {
      {std::nullopt, std::nullopt, false}, {99, std::nullopt, false}, {10, 1, true},
      {21, 2, false},                      {30, 1, true},
  };
  for (const Case& c : cases) {
    const auto person = pc_person(members, c.device);
    // Stops the test on a mismatch, so the expected user is dereferenced below only when both
    // sides are present.
    ASSERT_EQ(person.has_value(), c.user.has_value()) << c.device.value_or(-1);
    if (!person) continue;
    EXPECT_EQ(person->user.value, *c.user);
    EXPECT_EQ(person->owner, c.owner) << c.device.value_or(-1);
  }
}

}  // namespace
}  // namespace montaro::access
