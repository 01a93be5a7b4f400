// What the change feed answers a poll, without the HTTP side.

#include "service/change_feed.hpp"

#include <gtest/gtest.h>

namespace montaro::service {
namespace {

const UserId k_ann{1};
const UserId k_bob{2};
const WorkspaceId k_ws1{10};
const WorkspaceId k_ws2{20};

TEST(ChangeFeed, AnswersWhatConcernsTheUserSinceItsPosition) {
  ChangeFeed feed("b00t");
  feed.note_workspace_change(k_ws1);  // 1
  feed.note_mine(k_bob);              // 2
  feed.note_workspace_change(k_ws2);  // 3
  feed.note_workspace_change(k_ws1);  // 4
  const std::vector<WorkspaceId> ann_in{k_ws1};
  const std::vector<WorkspaceId> bob_in{k_ws1, k_ws2};

  struct Case {
    UserId user;
    std::uint64_t since;
    std::vector<WorkspaceId> member_of;
    std::optional<std::vector<WorkspaceId>> workspaces;  // none: the poll waits
    bool mine;
  };
  // A poll counts only changes numbered above `since`: Ann from 1 skips change 1 but still gets
  // k_ws1 from change 4, and from 4 she waits. Workspaces are listed once each, in the order of
  // their first counted change, so Bob from 0 gets k_ws1 then k_ws2 although k_ws1 changed twice,
  // and from 2 he gets k_ws2 then k_ws1.
  for (const Case& c : {
           Case{k_ann, 0, ann_in, std::vector{k_ws1}, false},
           Case{k_ann, 1, ann_in, std::vector{k_ws1}, false},
           Case{k_ann, 4, ann_in, std::nullopt, false},
           Case{k_bob, 0, bob_in, std::vector{k_ws1, k_ws2}, true},
           Case{k_bob, 2, bob_in, std::vector{k_ws2, k_ws1}, false},
           Case{k_bob, 3, {}, std::nullopt, false},  // no longer a member: nothing to tell
       }) {
    auto answer = feed.answer_for(c.user, "b00t", c.since, c.member_of);
    ASSERT_EQ(answer.has_value(), c.workspaces.has_value()) << c.since;
    if (!answer) continue;
    EXPECT_EQ(answer->boot, "b00t");
    EXPECT_EQ(answer->seq, 4u);
    EXPECT_EQ(answer->workspaces, *c.workspaces) << c.since;
    EXPECT_EQ(answer->mine, c.mine) << c.since;
  }
}

TEST(ChangeFeed, AnUnknownPositionIsToldEverythingChanged) {
  // Keeping two of the four changes leaves 3 and 4, so 2 is the lowest position that can still be
  // answered in full.
  ChangeFeed feed("b00t", 2);
  for (int i = 0; i < 4; ++i) feed.note_workspace_change(k_ws2);  // 1 and 2 forgotten
  const std::vector<WorkspaceId> member_of{k_ws1, k_ws2};

  // Without a boot the poll only learns the present position, although `since` 0 lies before
  // everything remembered.
  auto fresh = feed.answer_for(k_ann, "", 0, member_of);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->seq, 4u);
  EXPECT_TRUE(fresh->workspaces.empty());
  EXPECT_FALSE(fresh->mine);

  struct Case {
    std::string boot;
    std::uint64_t since;
  };
  // A number from another run means nothing here even when it equals the present 4; 5 is past the
  // newest change; and from 1, change 2 is already lost.
  for (const Case& c : {Case{"other", 4}, Case{"b00t", 5}, Case{"b00t", 1}}) {
    auto answer = feed.answer_for(k_ann, c.boot, c.since, member_of);
    ASSERT_TRUE(answer) << c.boot << " " << c.since;
    EXPECT_EQ(answer->workspaces, member_of);
    EXPECT_TRUE(answer->mine);
    EXPECT_EQ(answer->seq, 4u);
  }
  // From the oldest remembered position on, only what happened is told.
  auto remembered = feed.answer_for(k_ann, "b00t", 2, member_of);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->workspaces, std::vector{k_ws2});
  EXPECT_FALSE(remembered->mine);
}

TEST(ChangeFeed, WakesEachWaiterOnceOnTheNextChange) {
  ChangeFeed feed("b");
  int first = 0;
  int second = 0;
  feed.add_waiter([&] { ++first; });
  auto removed = feed.add_waiter([&] { ++second; });
  feed.remove_waiter(removed);
  const UserId users[] = {k_ann, k_bob};
  feed.note_workspaces_changed(users);
  feed.note_mine(k_ann);
  // Two listed users make two changes and the later note a third, yet the waiter runs only for the
  // first of them.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(feed.seq(), 3u);
  // Bob's change is number 2, noted through the list of users, so it reaches him as `mine` with no
  // workspaces passed.
  auto answer = feed.answer_for(k_bob, "b", 0, {});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->mine);
}

}  // namespace
}  // namespace montaro::service
