/*
 * Tests for removing a person, driven through the "remove_member" command as Ann or Bob and
 * checked from several sides: the writes the service received, Ann's key holder rows, her activity
 * entries, her events and the wake flag. The fixture notes how many requests and events there were
 * at the end of set-up, and the tests compare only what came later. Key states are either uploaded
 * directly with made-up copies or produced by real key rounds.
 */
#include "app/workspace/remove_member.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/places/places.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "json/writer.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/share_pc.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

// The cases cover a second at sign, which stays out of the name, no at sign, which keeps the whole
// text, and an empty name or address.
TEST(PersonName, IsTheAddressBeforeItsFirstAtSign) {
  struct Case {
    std::string email, name;
  } cases[] = {
      {"bob@example.com", "bob"}, {"bob@a@b", "bob"}, {"bob", "bob"}, {"@example.com", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(person_name(c.email), c.name) << c.email;
}

// Ann, the workspace's creator, takes Bob out of it.
class RemoveMember : public testing::StructureTest {
 protected:
  explicit RemoveMember(std::vector<std::string> more_args = {})
      : StructureTest(std::move(more_args)) {}
  void SetUp() override {
    StructureTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function, so this one has to
    // stop itself before it uses a half-built fixture.
    if (HasFatalFailure()) return;
    ann_id = user_id("ann@example.com");
    bob_id = user_id("bob@example.com");
    ASSERT_NE(bob_id, 0);
    // Marks the end of the set-up's own requests, so that writes_since(start) reports only what a
    // test causes.
    start = requests().size();
    events_before = ann.core.t.events->events().size();
    (void)key_round_woken();  // whatever the sign-in left
  }
  // Gives 0 for an address that isn't among the members. The tests use that as the sign that Bob
  // is gone, and a nonzero id as the sign that he is still there. It asks the service afresh on
  // each call.
  std::int64_t user_id(const std::string& email) {
    auto members = server::get_members(ann.client(), ws);
    EXPECT_TRUE(members) << members.error().full_text();
    for (const auto& m : *members) {
      if (m.user.email == email) return m.user.id.value;
    }
    return 0;
  }
  // Epoch `epoch` of the workspace's key with copies for the given users, made current or not.
  void key_epoch(std::int64_t epoch, const std::vector<std::int64_t>& users, bool current) {
    server::WsKeysUpload upload{epoch, {}, current};
    // The copies are plain text such as "sealed-for-7" for user 7, which is enough for tests that
    // look at who holds an epoch and don't open the key.
    for (auto user : users) upload.copies.emplace_back(user, "sealed-for-" + std::to_string(user));
    auto put = server::put_workspace_keys(ann.client(), ws, upload);
    ASSERT_TRUE(put) << put.error().full_text();
    // Moves the mark past this upload, which would otherwise show up among the writes a test
    // expects from the removal alone.
    start = requests().size();
  }
  test::Answer remove(Pc& pc, std::int64_t user) {
    return pc.core.call("remove_member", R"({"workspace":)" + std::to_string(ws.value) +
                                             R"(,"userId":)" + std::to_string(user) + "}");
  }
  // "ws epoch user" of every row of Ann's key holder records.
  Texts recipients() {
    Texts out;
    auto connection = ann.core.t.state->lock_database();
    auto statement =
        connection->db.prepare("SELECT ws, epoch, user_id FROM e2e_recipients ORDER BY 1, 2, 3");
    EXPECT_TRUE(statement);
    while (true) {
      auto row = statement->step();
      // Stops at the end of the rows and also on a failed step, so an error shows up as missing
      // rows in the comparison.
      if (!row || !*row) break;
      out.push_back(std::to_string(*statement->column_int(0)) + " " +
                    std::to_string(*statement->column_int(1)) + " " +
                    std::to_string(*statement->column_int(2)));
    }
    return out;
  }
  std::string recipient(std::int64_t epoch, std::int64_t user) {
    return std::to_string(ws.value) + " " + std::to_string(epoch) + " " + std::to_string(user);
  }
  Texts activity() {
    Texts out;
    auto connection = ann.core.t.state->lock_database();
    auto rows = core::recent_activity(*connection, ws.value, 10);
    EXPECT_TRUE(rows);
    // An entry without a project shows "-" in the last place, which is what a removal gives
    // because it belongs to the workspace as a whole.
    for (const auto& a : *rows) out.push_back(a.kind + "|" + a.text + "|" + a.project.value_or("-"));
    return out;
  }
  // Ann's events that matter here since the set-up, in the order they were sent.
  Texts events() {
    Texts out;
    const auto all = ann.core.t.events->events();
    // Starts at the count taken in set-up and skips other event names, so the tests can compare
    // order without depending on unrelated events.
    for (std::size_t i = events_before; i < all.size(); ++i) {
      if (all[i].first == "activity-changed" || all[i].first == "access-changed") {
        out.push_back(all[i].first);
      }
    }
    return out;
  }
  // Taking the wake also clears it: a second call gives false unless something woke the round in
  // between. Set-up relies on this to drop an earlier wake.
  bool key_round_woken() { return ann.core.t.state->services().key_wake.take(); }
  std::string removal() {
    return "DELETE /v1/workspaces/" + std::to_string(ws.value) + "/members/" +
           std::to_string(bob_id) + " ";
  }

  std::int64_t ann_id = 0, bob_id = 0;
  std::size_t start = 0, events_before = 0;
};

// Bob holds epochs 1 and 2, and only the current one, 2, is recorded. Comparing the writes with
// the single DELETE also shows that the removal itself uploads no keys.
TEST_F(RemoveMember, RecordsAHolderOfTheCurrentKeyThenRemovesAndWakesTheKeyRound) {
  key_epoch(1, {ann_id, bob_id}, true);
  key_epoch(2, {ann_id, bob_id}, true);
  auto answer = remove(ann, bob_id);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(writes_since(start), Texts{removal()});
  EXPECT_EQ(user_id("bob@example.com"), 0) << "Bob is no longer a member";
  EXPECT_EQ(recipients(), Texts{recipient(2, bob_id)});
  EXPECT_TRUE(key_round_woken());
  EXPECT_EQ(activity(), Texts{"structure|Removed bob from the workspace|-"});
  EXPECT_EQ(events(), (Texts{"activity-changed", "access-changed"}));

  // Asked again: the service's refusal is the answer, and the record stays the one row.
  answer = remove(ann, bob_id);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json, "null");
  EXPECT_EQ(recipients(), Texts{recipient(2, bob_id)});
  EXPECT_EQ(activity().size(), 1u);
  // The earlier check already took the first wake, and the refused deletion returns before the
  // command would wake the round again.
  EXPECT_FALSE(key_round_woken());
}

// With the keys handed out by real rounds: the owner's next round after the removal makes a new
// epoch, and the removed person's PC never gets it.
TEST_F(RemoveMember, TheNextKeyRoundMakesAnEpochTheRemovedPersonCantOpen) {
  test::hand_out_keys(ann.core, bob.core);
  ASSERT_FALSE(HasFatalFailure());
  auto before = server::get_workspace_keys(ann.client(), ws);
  ASSERT_TRUE(before) << before.error().full_text();
  const std::int64_t epoch = before->epoch;
  ASSERT_GE(epoch, 1);
  ASSERT_EQ(bob.keys().current_ws_epoch(ws), epoch) << "Bob holds the current key";

  ASSERT_TRUE(remove(ann, bob_id).ok);
  // Real rounds may leave other holder rows, so this looks for Bob's row among them instead of
  // comparing the whole list.
  const Texts holders = recipients();
  EXPECT_NE(std::find(holders.begin(), holders.end(), recipient(epoch, bob_id)), holders.end());
  EXPECT_TRUE(key_round_woken());
  auto round = test::key_round(ann.core, keys::workspace_key_upkeep());
  ASSERT_TRUE(round) << round.error().full_text();

  auto after = server::get_workspace_keys(ann.client(), ws);
  ASSERT_TRUE(after) << after.error().full_text();
  // The recorded holder who is no longer a member is what makes the round move on: if epoch 1 was
  // current, the service now reports 2.
  EXPECT_EQ(after->epoch, epoch + 1);
  for (const auto& m : after->members) EXPECT_NE(m.user_id.value, bob_id) << m.email;
  (void)test::key_round(bob.core, keys::workspace_key_upkeep());
  // Bob's PC has run a round of its own by now, so staying at the old epoch shows that it couldn't
  // fetch the new one, not that it hadn't tried.
  EXPECT_EQ(bob.keys().current_ws_epoch(ws), epoch) << "Bob's PC never gets the new key";
}

// Bob has a copy of epoch 1 but the current epoch is 2, so he can't open the current key and no
// row is written. The removal goes ahead all the same.
TEST_F(RemoveMember, APersonWithOnlyOlderKeysIsRemovedWithoutARecord) {
  key_epoch(1, {ann_id, bob_id}, true);
  key_epoch(2, {ann_id}, true);
  auto answer = remove(ann, bob_id);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(recipients(), Texts{});
  EXPECT_EQ(user_id("bob@example.com"), 0);
  EXPECT_EQ(activity(), Texts{"structure|Removed bob from the workspace|-"});
}

TEST_F(RemoveMember, RefusalsChangeNothing) {
  key_epoch(1, {ann_id, bob_id}, true);
  struct Case {
    bool as_bob;
    // Added to the real workspace id: 0 keeps it, and 1000 makes an id that Ann's PC answers with
    // the "not yours" text.
    std::int64_t workspace_offset;
    std::string answer;
  } cases[] = {
      // An editor hears this command's own wording, not the one about series and projects.
      {true, 0, std::string(k_not_creator_remove)},
      {false, 1000, std::string(places::k_workspace_not_yours)},
  };
  for (const auto& c : cases) {
    auto answer = (c.as_bob ? bob : ann)
                      .core.call("remove_member",
                                 R"({"workspace":)" + std::to_string(ws.value + c.workspace_offset) +
                                     R"(,"userId":)" + std::to_string(bob_id) + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.answer));
  }
  // Bob does hold the current key here, so an empty holder list shows that the creator check comes
  // before the recording.
  EXPECT_EQ(writes_since(start), Texts{});
  EXPECT_EQ(recipients(), Texts{});
  EXPECT_NE(user_id("bob@example.com"), 0);
  EXPECT_EQ(events(), Texts{});
}

// A service that can't say who holds the workspace's key: removing anyone then could leave them
// holding the key of the current epoch with nothing on this PC to start a new one.
class RemoveMemberWithoutKeys : public RemoveMember {
 protected:
  // The argument goes through RemoveMember to the base fixture, so the rest of the set-up is the
  // same as in the other tests.
  RemoveMemberWithoutKeys() : RemoveMember({"--without-key-endpoints"}) {}
};

// The key request fails before the recording and the deletion, so nothing is left to undo. The
// answer joins the command's own sentence and the service's error text with a space.
TEST_F(RemoveMemberWithoutKeys, RefusesAndChangesNothingWhenTheKeysCantBeRead) {
  auto answer = remove(ann, bob_id);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote(std::string(k_keys_unknown) + " The server answered 404 Not Found."));
  EXPECT_EQ(writes_since(start), Texts{});
  EXPECT_NE(user_id("bob@example.com"), 0) << "Bob is still a member";
  EXPECT_EQ(recipients(), Texts{});
  EXPECT_FALSE(key_round_woken());
  EXPECT_EQ(activity(), Texts{});
  EXPECT_EQ(events(), Texts{});
}

}  // namespace
}  // namespace montaro::workspace
