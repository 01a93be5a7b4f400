/*
 * Runs the delete_item and delete_workspace commands against the test service and compares what is
 * left with what SetUp seeded. The seeded documents, access entries, activity rows and shares
 * point at the same few places, so a deletion that takes too much or too little shows in one of
 * the lists. The helpers read that state back as sorted text with device ids replaced, so that the
 * expected values can be written out. Two more fixtures seed the same data on a service that fails
 * one DELETE, to check where a deletion stops.
 */
#include "app/workspace/delete_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "json/writer.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

Texts sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Ann's series "Shorts" (s1) with "Ep 1" (p1) and "Ep 2" (p2), a project "Solo" of no series, an
// empty series, documents of both PCs scoped to them, access entries naming them, this PC's
// activity rows of each place and shares of this PC in the workspace and in another.
class DeleteItems : public testing::StructureTest {
 protected:
  // The extra arguments go on to StructureTest. The failing fixtures below use them for a
  // --fail-request rule that names a DELETE, so the puts of SetUp still work.
  explicit DeleteItems(std::vector<std::string> more_args = {})
      : StructureTest(std::move(more_args)) {}

  void SetUp() override {
    StructureTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so this one has to stop
    // by itself before it reads settings that may not be there.
    if (HasFatalFailure()) return;
    ann_device = *ann.core.setting("server_device_id");
    bob_device = *bob.core.setting("server_device_id");
    bob_id = bob_user();
    // 0 is what bob_user returns when no member matches.
    ASSERT_NE(bob_id.value, 0);
    put(ann, "series:s1", "series:s1", R"({"name":"Shorts","completed":false,"created_at":5})");
    put(ann, "project:p1", "project:p1",
        R"({"name":"Ep 1","series":"s1","completed":false,"created_at":6})");
    put(ann, "project:p2", "project:p2",
        R"({"name":"Ep 2","series":"s1","completed":true,"created_at":7})");
    put(ann, "project:solo", "project:solo", R"({"name":"Solo","series":null})");
    put(ann, "series:empty", "series:empty", R"({"name":"Nothing yet"})");
    // The second id is the document's scope, the place it belongs to. An activity document's own
    // id starts with "activity:", so only the scope and the tail of the id tie it to series:s1.
    put(ann, "activity:" + ann_device + ":series:s1", "series:s1", "[]");
    put(ann, "activity:" + ann_device + ":project:p1", "project:p1", "[]");
    // Written by Bob's PC, so that deleting p2 has to take a document of another device too.
    put(bob, "activity:" + bob_device + ":project:p2", "project:p2", "[]");
    put(ann, "activity:" + ann_device + ":library", "library", "[]");
    put(ann, "share:" + ann_device + ":1", "project:p1", announcement("Ep 1 footage"));
    const server::ApiClient client = ann.client();
    for (const char* project : {"project:p1", "project:p2"}) {
      ASSERT_TRUE(server::put_scope_parent(client, ws, project, std::string("series:s1")));
    }
    // Two of these can go with an item, project:p1 and series:s1. The cases below expect the other
    // two, deny:project:p1 and library, to stay whatever is deleted.
    for (const char* scope : {"project:p1", "deny:project:p1", "series:s1", "library"}) {
      ASSERT_TRUE(server::put_grant(client, ws, bob_id, scope, true));
    }
    {
      auto connection = ann.core.t.state->lock_database();
      // Activity rows name a project by its bare id but a series by its full document id. The
      // empty string becomes NULL through NULLIF, a row of the workspace with no project, which
      // seeded_places shows as "-".
      for (const char* place : {"series:s1", "p1", "p2", "solo", ""}) {
        ASSERT_TRUE(connection->db.run(
            "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (1, 'changed', "
            "'seeded', ?1, NULLIF(?2, ''))",
            ws.value, std::string(place)));
      }
      // The same place in another workspace stays whatever goes here.
      ASSERT_TRUE(connection->db.run(
          "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (1, 'changed', "
          "'seeded', ?1, 'p1')",
          ws.value + 1000));
    }
    // Shares 1, 2 and 4 belong to projects, 3 only to the workspace. Share 5 has the project id p1
    // in another workspace, so matching by project id alone would wrongly stop it.
    share(1, ws.value, "p1");
    share(2, ws.value, "p2");
    share(3, ws.value, std::nullopt);
    share(4, ws.value, "solo");
    share(5, ws.value + 1000, "p1");
    mark = requests().size();
  }

  server::UserId bob_user() {
    auto members = server::get_members(ann.client(), ws);
    EXPECT_TRUE(members) << members.error().full_text();
    for (const auto& m : *members) {
      if (m.user.email == "bob@example.com") return m.user.id;
    }
    return server::UserId(0);
  }
  // Writes the entry straight into the share table under a chosen id, so tests can name shares by
  // number. It announces nothing on the service: the document "share:<device>:1" from SetUp is
  // separate.
  void share(std::int64_t id, std::int64_t workspace, std::optional<std::string> project) {
    auto held = test::hold_shares(ann.core.app);
    core::ShareEntry& entry = (*held)[id];
    entry.workspace_id = workspace;
    entry.folder = "/home/ann/share " + std::to_string(id);
    entry.project = std::move(project);
  }

  test::Answer delete_item(Pc& pc, const std::string& item, bool with_projects) {
    return pc.core.call("delete_item", R"({"workspace":)" + std::to_string(ws.value) +
                                           R"(,"item":)" + json::quote(item) +
                                           R"(,"withProjects":)" +
                                           (with_projects ? "true" : "false") + "}");
  }
  test::Answer delete_workspace(Pc& pc) {
    return pc.core.call("delete_workspace", R"({"workspace":)" + std::to_string(ws.value) + "}");
  }

  // The workspace's document ids, with this PC's and Bob's device ids written ANN and BOB.
  Texts doc_ids() {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    Texts out;
    for (const server::Doc& doc : *docs) {
      std::string id = doc.id;
      // The colons on both sides keep device 4 from matching inside 42. In "activity:42:series:s1"
      // the match is at 8, so the two characters from 9 on are replaced, giving
      // "activity:ANN:series:s1".
      for (const auto& [device, name] : {std::pair{ann_device, "ANN"}, {bob_device, "BOB"}}) {
        if (auto at = id.find(":" + device + ":"); at != std::string::npos) {
          id.replace(at + 1, device.size(), name);
        }
      }
      out.push_back(id);
    }
    return sorted(out);
  }
  std::optional<structure::ProjectDoc> project(const std::string& id) {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs);
    for (const server::Doc& doc : *docs) {
      if (doc.id == id) return *structure::parse_project_doc(doc.body);
    }
    return std::nullopt;
  }
  // "scope>parent" of each parent entry and the scope of each of Bob's grants.
  std::pair<Texts, Texts> access() {
    auto list = server::get_access(ann.client(), ws);
    EXPECT_TRUE(list) << list.error().full_text();
    Texts parents, grants;
    for (const auto& p : list->parents) parents.push_back(p.scope + ">" + p.parent);
    for (const auto& g : list->grants) {
      if (g.user_id == bob_id) grants.push_back(g.scope);
    }
    return {sorted(parents), sorted(grants)};
  }
  // The places of the seeded rows still in this workspace ("-" for none).
  Texts seeded_places(std::int64_t workspace) {
    Texts out;
    auto connection = ann.core.t.state->lock_database();
    // The filter on the kind leaves out rows the commands write themselves, such as the "Deleted
    // ..." entry.
    auto rows = connection->db.query(
        "SELECT COALESCE(project, '-') FROM activity WHERE kind = 'changed' AND workspace_id = ?1",
        workspace);
    EXPECT_TRUE(rows);
    while (*rows->step()) out.push_back(*rows->column_text(0));
    return sorted(out);
  }
  std::vector<std::int64_t> share_ids() {
    std::vector<std::int64_t> out;
    auto held = test::hold_shares(ann.core.app);
    for (const auto& [id, entry] : *held) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The newest row as "text|workspace|project".
  std::string newest_entry() {
    auto connection = ann.core.t.state->lock_database();
    // Goes by the highest id, not by the time: the seeded rows all have the same `at`.
    auto row = connection->db.query(
        "SELECT text || '|' || COALESCE(workspace_id, '-') || '|' || COALESCE(project, '-') "
        "FROM activity ORDER BY id DESC LIMIT 1");
    EXPECT_TRUE(row && *row->step());
    return *row->column_text(0);
  }
  // This PC's key state of the workspace: a held key, an invite secret and a key holder's row.
  void hold_keys() {
    ann.keys().hold_new_ws_key(ws, 1, key_material::Secret::random());
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO e2e_invites (ws, secret, expires_at) VALUES (?1, 'secret', 0)", ws.value));
    ASSERT_TRUE(
        connection->db.run("INSERT INTO e2e_recipients (ws, epoch, user_id) VALUES (?1, 1, ?2)",
                           ws.value, bob_id.value));
  }
  // Whether any of it is left.
  bool holds_keys() {
    std::int64_t rows = 0;
    {
      auto connection = ann.core.t.state->lock_database();
      for (const char* table : {"e2e_invites", "e2e_recipients"}) {
        auto row = connection->db.query(
            std::string("SELECT COUNT(*) FROM ") + table + " WHERE ws = ?1", ws.value);
        EXPECT_TRUE(row && *row->step());
        rows += *row->column_int(0);
      }
    }
    // True when any one of the three is left. A false result therefore proves that all are gone,
    // while a true one proves only that something stayed.
    return rows > 0 || !ann.keys().held_ws_keys(ws).empty();
  }

  std::string ann_device, bob_device;
  server::UserId bob_id{0};
  // How many requests were logged when SetUp ended. writes_since(mark) then lists only what the
  // test itself sent; a test that seeds more has to set it again.
  std::size_t mark = 0;
};

// Must stay in sorted order, as it is compared with the sorted result of doc_ids, and in step with
// the documents SetUp puts.
const Texts k_all_docs = {"activity:ANN:library",
                          "activity:ANN:project:p1",
                          "activity:ANN:series:s1",
                          "activity:BOB:project:p2",
                          "project:p1",
                          "project:p2",
                          "project:solo",
                          "series:empty",
                          "series:s1",
                          "share:ANN:1"};

// Keeps the order of what remains, so the result needs no new sort. A text in `gone` that isn't in
// `all` is ignored.
Texts without(Texts all, const Texts& gone) {
  std::erase_if(all, [&](const std::string& t) {
    return std::find(gone.begin(), gone.end(), t) != gone.end();
  });
  return all;
}

// One deletion and its outcome. gone_docs lists what disappears from k_all_docs, but parents,
// grants, places and shares list what is still there afterwards, in sorted order. `entry` is only
// the text of the newest activity row; the test adds the workspace and the empty project.
struct DeleteCase {
  std::string name, item;
  bool with_projects;
  Texts gone_docs, parents, grants, places;
  std::vector<std::int64_t> shares;
  std::string entry;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }

// DeleteItems is already a test fixture, so only the parameter interface is added, not a second
// fixture base.
class DeleteItemCases : public DeleteItems, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteItemCases, RemovesWhatBelongsToTheItem) {
  const DeleteCase& c = GetParam();
  // Counted first, so that the check at the end asks for exactly one event more, whatever came
  // before.
  const int changed_before = ann.core.count("access-changed");
  test::Answer answer = delete_item(ann, c.item, c.with_projects);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(doc_ids(), without(k_all_docs, c.gone_docs));
  const auto [parents, grants] = access();
  EXPECT_EQ(parents, c.parents);
  EXPECT_EQ(grants, c.grants);
  EXPECT_EQ(seeded_places(ws.value), c.places);
  // The row of p1 in the other workspace has to survive even when this workspace's p1 goes.
  EXPECT_EQ(seeded_places(ws.value + 1000), Texts{"p1"});
  EXPECT_EQ(share_ids(), c.shares);
  EXPECT_EQ(newest_entry(), c.entry + "|" + std::to_string(ws.value) + "|-");
  EXPECT_EQ(ann.core.count("access-changed"), changed_before + 1);
  if (c.item == "series:s1" && !c.with_projects) {
    // The projects stay, out of the series, all else of them as it was.
    EXPECT_EQ(project("project:p1"), (structure::ProjectDoc{"Ep 1", std::nullopt, false, 6}));
    // Ep 2 is completed and was created at 7, so a document rewritten with default values instead
    // of its own would fail here.
    EXPECT_EQ(project("project:p2"), (structure::ProjectDoc{"Ep 2", std::nullopt, true, 7}));
  }
}

// Deleting s1 alone removes its document, its activity and both parent entries, but p1 and p2 keep
// their documents, rows and shares. With its projects, shares 1 and 2 go as well and 3, 4 and 5
// stay. The empty series has no projects to name, so its entry ends after the name even with the
// flag set. The two cases for p1 expect the same outcome, as the flag means nothing for a project;
// p2 keeps its parent entry in both.
INSTANTIATE_TEST_SUITE_P(
    Items, DeleteItemCases,
    ::testing::Values(DeleteCase{"SeriesAlone",
                                 "series:s1",
                                 false,
                                 {"series:s1", "activity:ANN:series:s1"},
                                 {},
                                 {"deny:project:p1", "library", "project:p1"},
                                 {"-", "p1", "p2", "solo"},
                                 {1, 2, 3, 4, 5},
                                 "Deleted the series Shorts"},
                      DeleteCase{
                          "SeriesWithProjects",
                          "series:s1",
                          true,
                          {"series:s1", "project:p1", "project:p2", "activity:ANN:series:s1",
                           "activity:ANN:project:p1", "activity:BOB:project:p2", "share:ANN:1"},
                          {},
                          {"deny:project:p1", "library"},
                          {"-", "solo"},
                          {3, 4, 5},
                          "Deleted the series Shorts and its projects Ep 1, Ep 2"},
                      DeleteCase{"EmptySeriesWithProjects",
                                 "series:empty",
                                 true,
                                 {"series:empty"},
                                 {"project:p1>series:s1", "project:p2>series:s1"},
                                 {"deny:project:p1", "library", "project:p1", "series:s1"},
                                 {"-", "p1", "p2", "series:s1", "solo"},
                                 {1, 2, 3, 4, 5},
                                 "Deleted the series Nothing yet"},
                      DeleteCase{"Project",
                                 "project:p1",
                                 false,
                                 {"project:p1", "activity:ANN:project:p1", "share:ANN:1"},
                                 {"project:p2>series:s1"},
                                 {"deny:project:p1", "library", "series:s1"},
                                 {"-", "p2", "series:s1", "solo"},
                                 {2, 3, 4, 5},
                                 "Deleted the project Ep 1"},
                      DeleteCase{"ProjectAskedWithProjects",
                                 "project:p1",
                                 true,
                                 {"project:p1", "activity:ANN:project:p1", "share:ANN:1"},
                                 {"project:p2>series:s1"},
                                 {"deny:project:p1", "library", "series:s1"},
                                 {"-", "p2", "series:s1", "solo"},
                                 {2, 3, 4, 5},
                                 "Deleted the project Ep 1"}),
    [](const ::testing::TestParamInfo<DeleteCase>& param) { return param.param.name; });

// Covers a folder shared from another PC, a caller who isn't the creator, for an item and for the
// workspace, and an item that doesn't exist. The lists are checked once at the end, so a change
// made by any of the four calls would show.
TEST_F(DeleteItems, RefusalsChangeNothing) {
  put(bob, "share:" + bob_device + ":7", "project:p2", announcement("Bob's Ep 2"));
  // Bob's share was put after SetUp set the mark and would otherwise count as a write of the
  // refused commands.
  mark = requests().size();
  // Bob's folder is scoped to p2, which goes only because the projects go too.
  test::Answer answer = delete_item(ann, "series:s1", true);
  EXPECT_EQ(answer.json,
            json::quote("Some folders in the series Shorts are shared from another PC: Bob's Ep 2. "
                        "On that PC, stop sharing them or move them to the asset library, then "
                        "try again."));
  answer = delete_item(bob, "series:s1", false);
  EXPECT_EQ(answer.json, json::quote(std::string(k_not_creator)));
  answer = delete_workspace(bob);
  EXPECT_EQ(answer.json, json::quote(std::string(k_not_creator_delete)));
  EXPECT_EQ(delete_item(ann, "project:gone", false).json, json::quote(std::string(k_no_such_item)));
  EXPECT_EQ(writes_since(mark), Texts{});
  EXPECT_EQ(share_ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(seeded_places(ws.value), (Texts{"-", "p1", "p2", "series:s1", "solo"}));
  EXPECT_EQ(ann.core.count("access-changed"), 0);
}

TEST_F(DeleteItems, DeletingTheWorkspace) {
  hold_keys();
  test::Answer answer = delete_workspace(ann);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // Every share of this PC in it, project or not; the other workspace's share runs on.
  EXPECT_EQ(share_ids(), std::vector<std::int64_t>{5});
  {
    // Counts rows of every kind, not only the seeded ones. The entry that records the deletion
    // isn't among them, as its workspace is NULL.
    auto connection = ann.core.t.state->lock_database();
    EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM activity WHERE workspace_id = " +
                                        std::to_string(ws.value)),
              0);
  }
  EXPECT_EQ(seeded_places(ws.value + 1000), Texts{"p1"});
  EXPECT_FALSE(holds_keys());
  // Not published to anyone: it has no workspace.
  EXPECT_EQ(newest_entry(), "Deleted the workspace Film|-|-");
  EXPECT_EQ(ann.core.count("access-changed"), 1);
  auto left = documents::workspaces_with_names(ann.client());
  ASSERT_TRUE(left);
  EXPECT_TRUE(std::none_of(left->begin(), left->end(),
                           [&](const server::Workspace& w) { return w.id == ws; }));
}

// A service that can't delete this series' document.
class DeleteItemsFailingDelete : public DeleteItems {
 protected:
  // The rule names the document of s1, so the other requests of the deletion are still answered as
  // usual.
  DeleteItemsFailingDelete()
      : DeleteItems({"--fail-request", "DELETE /v1/workspaces/*/docs/series:s1 500"}) {}
};

// Holds the command to its order: local rows go only after the documents on the service. Parent
// entries and the projects' documents aren't checked, since steps finished before the failure are
// kept.
TEST_F(DeleteItemsFailingDelete, AFailedDeleteKeepsTheActivity) {
  test::Answer answer = delete_item(ann, "series:s1", false);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("The server answered 500 Internal Server Error."));
  // The history of the series is still here to publish, and nothing after the failure ran.
  EXPECT_EQ(seeded_places(ws.value), (Texts{"-", "p1", "p2", "series:s1", "solo"}));
  const Texts docs = doc_ids();
  EXPECT_EQ(std::count(docs.begin(), docs.end(), "series:s1"), 1);
  EXPECT_EQ(access().second, (Texts{"deny:project:p1", "library", "project:p1", "series:s1"}));
  // The last row SetUp inserted, the one in the other workspace, is still the newest, so no
  // "Deleted ..." entry was written.
  EXPECT_EQ(newest_entry(), "seeded|" + std::to_string(ws.value + 1000) + "|p1");
  EXPECT_EQ(ann.core.count("access-changed"), 0);
}

// A service from before workspace deletion: a bare 405.
class DeleteWorkspaceOnAnOldService : public DeleteItems {
 protected:
  DeleteWorkspaceOnAnOldService()
      : DeleteItems({"--fail-request", "DELETE /v1/workspaces/* 405"}) {}
};

TEST_F(DeleteWorkspaceOnAnOldService, SaysSoAndTouchesNothingHere) {
  hold_keys();
  test::Answer answer = delete_workspace(ann);
  EXPECT_EQ(answer.json, json::quote(std::string(k_too_old_to_delete)));
  EXPECT_EQ(share_ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(seeded_places(ws.value), (Texts{"-", "p1", "p2", "series:s1", "solo"}));
  EXPECT_TRUE(holds_keys());
  EXPECT_EQ(newest_entry(), "seeded|" + std::to_string(ws.value + 1000) + "|p1");
  EXPECT_EQ(ann.core.count("access-changed"), 0);
  // The one write is the refused DELETE itself. The text ends in a space because requests() joins
  // method, target and body, and the body is empty.
  EXPECT_EQ(writes_since(mark), Texts{"DELETE /v1/workspaces/" + std::to_string(ws.value) + " "});
}

}  // namespace
}  // namespace montaro::workspace
