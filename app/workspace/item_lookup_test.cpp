/*
 * Checks the creator rule and the loading of one series or project against a test service, with
 * Ann's PC as the creator's and Bob's as another member's. Both load helpers end in
 * load_structure_item, and answer turns an error into the sentence a command would give. The tests
 * run from the refusal that comes before any document is read, through the lists a loaded item
 * carries, to requests that fail. Loading and wording are kept apart because wording a sign-out
 * changes the PC's stored session, which the last tests measure.
 */
#include "app/workspace/item_lookup.hpp"

#include <gtest/gtest.h>

#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/places/places.hpp"
#include "app/server/request_error.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "app/workspace/workspace_error.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

class ItemLookup : public testing::SharedItemsTest {
 protected:
  // The short form asks in the fixture's own workspace; the longer one takes any id, listed or
  // not.
  base::Result<StructureItem> load(Pc& pc, std::string_view item, bool with_projects) {
    return load(pc, item, with_projects, ws.value);
  }
  base::Result<StructureItem> load(Pc& pc, std::string_view item, bool with_projects,
                                   std::int64_t workspace) {
    return load_structure_item(pc.core.app, *pc.core.t.state, workspace, item, with_projects);
  }
  // The sentence a command answers with for the error.
  static std::string answer(Pc& pc, base::Error error) {
    // More than a lookup of words: for a signed-out error user_error also drops the stored session
    // and emits account-changed, so look at what the load itself left before calling this.
    return core::user_error(*pc.core.t.state, std::move(error));
  }
};

TEST_F(ItemLookup, TheCreatorRule) {
  EXPECT_TRUE(check_workspace_creator(*ann.core.t.state, ws.value));
  // Bob's two loads are judged by the requests after this count, which leaves out those of the
  // fixture and of Ann's check.
  const std::size_t before = requests().size();
  // Refused before any document is read, whatever the item.
  auto refused = load(bob, "series:s1", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), WorkspaceError::not_creator);
  EXPECT_EQ(answer(bob, refused.error()), k_not_creator);
  // For Ann a malformed id gives k_no_such_item, as Refusals shows. Bob gets the creator refusal
  // for it, because that rule is decided first.
  auto nothing = load(bob, "nothing", false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code(), WorkspaceError::not_creator);
  EXPECT_EQ(answer(bob, nothing.error()), k_not_creator);
  const Texts sent = requests();
  for (std::size_t i = before; i < sent.size(); ++i) {
    // The space that ends the prefix matters: a request for one workspace's documents goes on with
    // a slash after "workspaces" and would not match.
    EXPECT_TRUE(sent[i].starts_with("GET /v1/workspaces ")) << sent[i];
  }
  // An id missing from the user's list is not_available; not_creator needs a listed workspace in
  // which the user has another role.
  auto not_listed = check_workspace_creator(*ann.core.t.state, ws.value + 1000);
  ASSERT_FALSE(not_listed);
  EXPECT_EQ(not_listed.error().code(), WorkspaceError::not_available);
  EXPECT_EQ(answer(ann, not_listed.error()), places::k_workspace_not_yours);
  auto elsewhere = load(ann, "series:s1", false, ws.value + 1000);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code(), WorkspaceError::not_available);
  EXPECT_EQ(answer(ann, elsewhere.error()), places::k_workspace_not_yours);
}

TEST_F(ItemLookup, SeriesWithAndWithoutItsProjects) {
  auto item = load(ann, "series:s1", false);
  ASSERT_TRUE(item) << item.error().full_text();
  EXPECT_EQ(item->label, "the series Shorts");
  EXPECT_EQ(item->project_ids, Texts{});
  // The flag decides which of project_ids and series_project_ids is filled, while project_names
  // comes out the same either way.
  EXPECT_EQ(item->series_project_ids, (Texts{"p1", "p2"}));
  EXPECT_EQ(item->project_names, (Texts{"Ep 1", "Ep 2"}));
  EXPECT_EQ(item->doc_ids, Texts{"series:s1"});
  EXPECT_EQ(item->folders, Texts{"Series stills"});
  EXPECT_EQ(item->other_pc_folders, Texts{"Bob's series"});
  EXPECT_FALSE(item->docs.empty());

  item = load(ann, "series:s1", true);
  ASSERT_TRUE(item) << item.error().full_text();
  EXPECT_EQ(item->project_ids, (Texts{"p1", "p2"}));
  EXPECT_EQ(item->series_project_ids, Texts{});
  EXPECT_EQ(item->project_names, (Texts{"Ep 1", "Ep 2"}));
  EXPECT_EQ(item->doc_ids, (Texts{"series:s1", "project:p1", "project:p2"}));
  // The body of Ann's third share doesn't read, so its document id stands in for the folder name.
  EXPECT_EQ(item->folders, (Texts{"Series stills", "Ep 1 footage", ann_share + "3"}));
  // Document order decides here, not the item first: Bob's share of Ep 2 comes before his share of
  // the series.
  EXPECT_EQ(item->other_pc_folders, (Texts{"Bob's Ep 2", "Bob's series"}));

  item = load(ann, "series:empty", true);
  ASSERT_TRUE(item) << item.error().full_text();
  EXPECT_EQ(item->project_ids, Texts{});
  EXPECT_EQ(item->project_names, Texts{});
  EXPECT_EQ(item->doc_ids, Texts{"series:empty"});
}

TEST_F(ItemLookup, AProject) {
  auto item = load(ann, "project:p1", true);
  ASSERT_TRUE(item) << item.error().full_text();
  EXPECT_EQ(item->label, "the project Ep 1");
  EXPECT_EQ(item->project_ids, Texts{"p1"});
  EXPECT_EQ(item->doc_ids, (Texts{"project:p1", "project:p1"}));
  EXPECT_EQ(item->project_names, Texts{});
  // Matched by two ids, a share still counts once.
  EXPECT_EQ(item->folders, (Texts{"Ep 1 footage", ann_share + "3"}));
  EXPECT_EQ(item->other_pc_folders, Texts{});
}

// Existence is checked before kind: k_not_an_item needs a document that is there, such as Ann's
// share, while a made-up id just isn't found. "Series:s1" shows that ids match by exact case.
TEST_F(ItemLookup, Refusals) {
  struct {
    std::string item;
    std::string text;
  } cases[] = {
      {"series:gone", std::string(k_no_such_item)},
      {"nothing like an id", std::string(k_no_such_item)},
      {"Series:s1", std::string(k_no_such_item)},
      {ann_share + "1", std::string(k_not_an_item)},
      {"project:bad", "duplicate field `name` at line 1 column 37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto item = load(ann, c.item, false);
    ASSERT_FALSE(item);
    EXPECT_EQ(answer(ann, item.error()), c.text);
  }
}

TEST_F(ItemLookup, WithoutADeviceIdEverySharesIsAnotherPcs) {
  {
    // The block ends the hold on the database before load, whose result depends on this setting.
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "server_device_id"));
  }
  auto item = load(ann, "series:s1", false);
  ASSERT_TRUE(item) << item.error().full_text();
  EXPECT_EQ(item->folders, Texts{});
  // With a device id "Series stills" was in folders. Without one no share can be matched to this
  // PC, so it joins Bob's, in document order.
  EXPECT_EQ(item->other_pc_folders, (Texts{"Series stills", "Bob's series"}));
}

TEST_F(ItemLookup, ServiceFailuresGoThroughUserError) {
  // Signed out on the service: the failure keeps its code up to the command, whose sentence it
  // is, and only the command's wording forgets the session on this PC.
  const int account_events = ann.core.count("account-changed");
  ann.core.t.set("session_token", "stale");
  auto signed_out = load(ann, "series:s1", false);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code(), server::RequestError::signed_out);
  EXPECT_EQ(ann.core.setting("session_token"), "stale");
  EXPECT_EQ(answer(ann, signed_out.error()), "You were signed out. Please sign in again.");
  EXPECT_EQ(ann.core.setting("session_token"), std::nullopt);
  EXPECT_EQ(ann.core.count("account-changed"), account_events + 1);

  // The session is already forgotten at this point, and the outcome is still unreachable rather
  // than signed out.
  service.stop();
  auto refused = check_workspace_creator(*ann.core.t.state, ws.value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), server::RequestError::unreachable);
  const std::string text = answer(ann, refused.error());
  EXPECT_TRUE(text.starts_with("Montaro can't reach its server.")) << text;
}

TEST_F(ItemLookup, StructureCommandsForgetASignOutOnceAndAnswerItsSentence) {
  const std::string w = std::to_string(ws.value);
  // Must differ from w: move_to_workspace refuses equal ids before it sends a request, so the
  // sign-out would not be met.
  const std::string other = std::to_string(ws.value + 1000);
  const struct {
    std::string command;
    std::string args;
  } cases[] = {
      {"workspace_tree", R"({"workspace":)" + w + "}"},
      {"delete_preview", R"({"workspace":)" + w + R"(,"item":"series:s1","withProjects":false})"},
      {"create_series", R"({"workspace":)" + w + R"(,"name":"New"})"},
      {"create_project", R"({"workspace":)" + w + R"(,"name":"New"})"},
      {"rename_workspace", R"({"workspace":)" + w + R"(,"name":"New"})"},
      {"change_item", R"({"workspace":)" + w + R"(,"item":"series:s1","change":{"name":"New"}})"},
      {"delete_item", R"({"workspace":)" + w + R"(,"item":"series:s1","withProjects":false})"},
      {"delete_workspace", R"({"workspace":)" + w + "}"},
      {"remove_member", R"({"workspace":)" + w + R"(,"userId":1})"},
      {"move_to_workspace", R"({"from":)" + w + R"(,"item":"series:s1","to":)" + other + "}"},
      {"activity_feed", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const int account_events = ann.core.count("account-changed");
    // Set anew in each round, because the command before it has forgotten the session.
    ann.core.t.set("session_token", "stale");
    const test::Answer answer = ann.core.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote("You were signed out. Please sign in again."));
    EXPECT_EQ(answer.code, "");
    EXPECT_EQ(ann.core.setting("session_token"), std::nullopt);
    EXPECT_EQ(ann.core.count("account-changed"), account_events + 1);
  }
}

}  // namespace
}  // namespace montaro::workspace
