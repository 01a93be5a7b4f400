/*
 * Checks the feed at three levels: the scope filter alone on a table of cases, the whole merge,
 * and the JSON form of its entries. The merge runs against two members' PCs, where documents are
 * put on the service and rows are inserted straight into a PC's database, and also on a signed-out
 * state with local rows only. Expected feeds are compared as whole entries, so a wrong author,
 * order or workspace fails a test as surely as a missing row.
 */
#include "app/workspace/activity_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::workspace {
namespace {

TEST(ActivityInScope, FiltersByPlace) {
  using server::Scope;
  const server::WorkspaceId w{5};
  // Series s1 holds only p1, so p1 passes the series cases below and p2 fails them. The other
  // scopes ignore this set.
  const std::set<std::string> projects = {"p1"};
  const auto entry = [](std::int64_t ws, std::optional<std::string> project) {
    return FeedEntry{1, "k", "t", "You", true, ws, std::move(project)};
  };
  struct Case {
    std::optional<Scope> scope;
    FeedEntry entry;
    bool in;
  };
  // The rows pair a match with a near miss: the right project in workspace 9 instead of 5, or the
  // right workspace with another project. Without a scope, or with All, even workspace 9 passes.
  const std::vector<Case> cases = {
      {std::nullopt, entry(9, "p1"), true},
      {Scope{Scope::All{}}, entry(9, std::nullopt), true},
      {Scope{Scope::Workspace{w}}, entry(5, "p1"), true},
      {Scope{Scope::Workspace{w}}, entry(9, "p1"), false},
      {Scope{Scope::Library{w}}, entry(5, std::nullopt), true},
      {Scope{Scope::Library{w}}, entry(5, "artifacts"), false},
      {Scope{Scope::Artifacts{w}}, entry(5, "artifacts"), true},
      {Scope{Scope::Series{w, "s1"}}, entry(5, "series:s1"), true},
      {Scope{Scope::Series{w, "s1"}}, entry(5, "p1"), true},
      {Scope{Scope::Series{w, "s1"}}, entry(5, "p2"), false},
      {Scope{Scope::Series{w, "s1"}}, entry(9, "series:s1"), false},
      {Scope{Scope::Project{w, "p2"}}, entry(5, "p2"), true},
      {Scope{Scope::Project{w, "p2"}}, entry(5, "p1"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is printed on failure, as the cases have no names.
    EXPECT_EQ(activity_in_scope(cases[i].scope, projects, cases[i].entry), cases[i].in) << i;
  }
}

class ActivityFeed : public testing::StructureTest {};

TEST_F(ActivityFeed, NamesEachAuthorAndPutsOwnRowsFirstOnEqualTimes) {
  auto members = server::get_members(bob.client(), ws);
  ASSERT_TRUE(members);
  std::string ann_display;
  std::int64_t bob_device = 0;
  for (const auto& m : *members) {
    // Taking the first device relies on each of the two members having one.
    if (m.user.email == "ann@example.com") ann_display = m.user.email + " (" + m.devices[0].name + ")";
    if (m.user.email == "bob@example.com") bob_device = m.devices[0].id.value;
  }
  // Found by device id, the way the feed resolves an entry's `device`, so the expected name
  // matches the PC that the moved entry points to.
  const std::string bob_display = "bob@example.com (" + [&] {
    for (const auto& m : *members) {
      for (const auto& d : m.devices) {
        if (d.id.value == bob_device) return d.name;
      }
    }
    return std::string();
  }() + ")";
  const std::string ann_device = *ann.core.setting("server_device_id");
  const std::string bob_own = *bob.core.setting("server_device_id");
  const std::string w = std::to_string(ws.value);
  // Ann's document holds her entry and one moved in from Bob's PC; a bad body and Bob's own
  // document are not read.
  put(ann, activity_doc_id(ann_device, "library"), "library",
      R"([{"at":30,"kind":"structure","text":"from 10.0.0.1:80","workspace":1,"project":null},)"
      R"({"at":20,"kind":"structure","text":"moved","workspace":1,"project":null,"device":)" +
          std::to_string(bob_device) + "}]");
  // Without a kind the body doesn't parse. The merge must still succeed and keep the entries of
  // Ann's other document.
  put(ann, activity_doc_id(ann_device, "artifacts"), "artifacts", R"([{"at":1,"text":"no kind"}])");
  put(bob, activity_doc_id(bob_own, "library"), "library",
      R"([{"at":30,"kind":"structure","text":"twice","workspace":1,"project":null}])");
  {
    auto connection = bob.core.t.state->lock_database();
    // Same time as Ann's newest entry, 30, so the result shows which source comes first on a tie.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (30, 'access', 'mine', "
        "?1, NULL)",
        ws.value));
  }
  auto feed = merged_activity(*bob.core.t.state, server::Scope{server::Scope::Library{ws}});
  ASSERT_TRUE(feed) << feed.error().full_text();
  // At time 30 Bob's row precedes Ann's entry, then 20 follows. The address in her text is masked
  // together with its port, and "twice" is absent because it sits in Bob's own document.
  const std::vector<FeedEntry> want = {
      {30, "access", "mine", "You", true, ws.value, std::nullopt},
      {30, "structure", "from [address]", ann_display, false, ws.value, std::nullopt},
      {20, "structure", "moved", bob_display, false, ws.value, std::nullopt},
  };
  EXPECT_EQ(*feed, want);
}

TEST_F(ActivityFeed, AWorkspaceNotListedShowsOnlyThisPcsRowsAndIsNotRead) {
  // An id the service doesn't list for Ann, although her database may still hold rows for it.
  const std::int64_t other = ws.value + 1000;
  put(bob, activity_doc_id(*bob.core.setting("server_device_id"), "library"), "library",
      R"([{"at":40,"kind":"structure","text":"bob's","workspace":1,"project":null}])");
  {
    auto connection = ann.core.t.state->lock_database();
    // Three rows that differ only in workspace: the listed one, the unlisted one and none. Just
    // the second, at 60, belongs to the scope asked for.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (50, 'shared', "
        "'listed', ?1, NULL), (60, 'shared', 'elsewhere', ?2, NULL), (70, 'shared', 'none', NULL, "
        "NULL)",
        ws.value, other));
  }
  auto feed = merged_activity(*ann.core.t.state,
                              server::Scope{server::Scope::Workspace{server::WorkspaceId{other}}});
  ASSERT_TRUE(feed) << feed.error().full_text();
  EXPECT_EQ(*feed, (std::vector<FeedEntry>{{60, "shared", "elsewhere", "You", true, other, std::nullopt}}));
  // An empty remote part alone wouldn't prove the workspace was left alone, so the recorded
  // requests are searched for its path as well.
  for (const std::string& request : requests()) {
    EXPECT_EQ(request.find("/v1/workspaces/" + std::to_string(other)), std::string::npos) << request;
  }
}

}  // namespace
}  // namespace montaro::workspace

namespace montaro::workspace {
namespace {

// Signed out, nothing is asked of the service: the answer is this PC's rows of the place, the
// newest 80 of them.
TEST(ActivityFeedSignedOut, KeepsTheNewestEightyOfThisPcsRowsInThePlace) {
  test::TestState t;
  {
    auto connection = t.state->lock_database();
    // Rows 1 to 120 use their number as time, so a row's expected place follows from its text. All
    // fit within the 500 local rows read.
    ASSERT_TRUE(connection->db.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "INSERT INTO activity (at, kind, text, workspace_id, project) "
        "SELECT i, 'noted', 'in ' || i, 5, 'p1' FROM n"));
    // At 500 these are newer than the rest. If the cut to 80 came before the scope filter, they
    // would take up places in the feed and leave fewer than 80 matching rows.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (500, 'noted', 'x', "
        "5, 'p2'), (500, 'noted', 'x', 6, 'p1'), (500, 'noted', 'x', NULL, NULL)"));
  }
  auto feed = merged_activity(*t.state, server::Scope{server::Scope::Project{server::WorkspaceId{5}, "p1"}});
  ASSERT_TRUE(feed) << feed.error().full_text();
  ASSERT_EQ(feed->size(), 80u);
  for (std::size_t i = 0; i < feed->size(); ++i) {
    // Index 0 expects row 120 and index 79 row 41; rows 40 down to 1 are cut.
    const std::int64_t n = 120 - static_cast<std::int64_t>(i);
    EXPECT_EQ((*feed)[i], (FeedEntry{n, "noted", "in " + std::to_string(n), "You", true, 5, "p1"})) << i;
  }
}

// Key order follows the field list in `json_record`, and an empty optional is written as null
// instead of being left out.
TEST(FeedEntryJson, KeysInOrderWithNulls) {
  EXPECT_EQ(json::to_json(std::vector<FeedEntry>{{3, "k", "t", "You", true, std::nullopt, std::nullopt},
                                                 {2, "k", "u", "Someone", false, 5, "p1"}}),
            R"([{"at":3,"kind":"k","text":"t","who":"You","mine":true,"workspace":null,)"
            R"("project":null},{"at":2,"kind":"k","text":"u","who":"Someone","mine":false,)"
            R"("workspace":5,"project":"p1"}])");
}

}  // namespace
}  // namespace montaro::workspace
