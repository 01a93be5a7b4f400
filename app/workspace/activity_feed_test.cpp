#include "app/workspace/activity_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/detail/structure_fixture.hpp"

namespace montaro::workspace {
namespace {

TEST(ActivityInScope, FiltersByPlace) {
  using server::Scope;
  const server::WorkspaceId w{5};
  const std::set<std::string> projects = {"p1"};
  const auto entry = [](std::int64_t ws, std::optional<std::string> project) {
    return FeedEntry{1, "k", "t", "You", true, ws, std::move(project)};
  };
  struct Case {
    std::optional<Scope> scope;
    FeedEntry entry;
    bool in;
  };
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
    if (m.user.email == "ann@example.com") ann_display = m.user.email + " (" + m.devices[0].name + ")";
    if (m.user.email == "bob@example.com") bob_device = m.devices[0].id.value;
  }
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
  put(ann, activity_doc_id(ann_device, "artifacts"), "artifacts", R"([{"at":1,"text":"no kind"}])");
  put(bob, activity_doc_id(bob_own, "library"), "library",
      R"([{"at":30,"kind":"structure","text":"twice","workspace":1,"project":null}])");
  {
    auto connection = bob.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (30, 'access', 'mine', "
        "?1, NULL)",
        ws.value));
  }
  auto feed = merged_activity(*bob.core.t.state, server::Scope{server::Scope::Library{ws}});
  ASSERT_TRUE(feed) << feed.error();
  const std::vector<FeedEntry> want = {
      {30, "access", "mine", "You", true, ws.value, std::nullopt},
      {30, "structure", "from [address]", ann_display, false, ws.value, std::nullopt},
      {20, "structure", "moved", bob_display, false, ws.value, std::nullopt},
  };
  EXPECT_EQ(*feed, want);
}

}  // namespace
}  // namespace montaro::workspace

namespace montaro::workspace {
namespace {

TEST(FeedEntryJson, KeysInOrderWithNulls) {
  EXPECT_EQ(json::to_json(std::vector<FeedEntry>{{3, "k", "t", "You", true, std::nullopt, std::nullopt},
                                                 {2, "k", "u", "Someone", false, 5, "p1"}}),
            R"([{"at":3,"kind":"k","text":"t","who":"You","mine":true,"workspace":null,)"
            R"("project":null},{"at":2,"kind":"k","text":"u","who":"Someone","mine":false,)"
            R"("workspace":5,"project":"p1"}])");
}

}  // namespace
}  // namespace montaro::workspace
