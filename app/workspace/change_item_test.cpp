/*
 * Runs the `change_item` command as Ann, the workspace's creator, or as Bob, who isn't, and
 * compares the exact requests that reach the service. `SetUp` stores a small set of good and
 * unreadable documents and then marks the place in the request log; `writes` reports what came
 * after the mark and moves it on. The tables run in order on one workspace, so a row sees what the
 * rows before it stored.
 */
#include "app/workspace/change_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "json/writer.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

// The "extra" key shows whether a body was rewritten: it is lost as soon as the project is written
// from its fields.
constexpr const char* k_p1 = R"({"name":"Ep 1","series":"s1","completed":false,"created_at":7,"extra":[1]})";
// The fractional `created_at` makes this project unreadable, although its document exists.
constexpr const char* k_broken = R"({"name":"Broken","created_at":1.5})";

class ChangeItem : public testing::StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before its members are used.
    if (HasFatalFailure()) return;
    put(ann, "series:s1", "series:s1", R"({"name":"Shorts","archived":false,"created_at":5})");
    put(ann, "series:s2", "series:s2", R"({"name":"Features","completed":false,"created_at":6})");
    put(ann, "series:bad", "series:bad", "not json");
    put(ann, "project:p1", "project:p1", k_p1);
    put(ann, "project:p2", "project:p2", R"({"name":"Loose"})");
    put(ann, "project:broken", "project:broken", k_broken);
    // A document that exists but is neither a series nor a project; its scope is project:p1 while
    // its id isn't.
    put(ann, "share:1:1", "project:p1", announcement("Ep 1 footage"));
    start = requests().size();
  }

  // `change_json` goes in unquoted, so a test can pass a malformed change, such as a bare string
  // or a repeated key.
  test::Answer change(Pc& pc, const std::string& item, const std::string& change_json) {
    return pc.core.call("change_item", R"({"workspace":)" + std::to_string(ws.value) +
                                           R"(,"item":)" + json::quote(item) +
                                           R"(,"change":)" + change_json + "}");
  }
  // Returns void because ASSERT_TRUE needs that. A fatal failure here ends only this helper, and
  // the calling test goes on.
  void changed(const std::string& item, const std::string& change_json) {
    auto answer = change(ann, item, change_json);
    ASSERT_TRUE(answer.ok) << change_json << ": " << answer.json;
    EXPECT_EQ(answer.json, "null");
  }
  std::string body(const std::string& id) {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs);
    for (const auto& d : *docs) {
      if (d.id == id) return d.scope.value_or("(none)") + " " + d.body;
    }
    return "(missing)";
  }
  // The writes since the set-up, each "METHOD path body", and then forgotten.
  Texts writes() {
    Texts out = writes_since(start);
    start = requests().size();
    return out;
  }
  // The expected request in the same form as `writes` gives it. The id appears twice, in the path
  // and as the scope.
  std::string doc_put(const std::string& id, const std::string& body_json) {
    return "PUT /v1/workspaces/" + std::to_string(ws.value) + "/docs/" + id + " " +
           R"({"body":)" + json::quote(body_json) + R"(,"scope":)" + json::quote(id) + "}";
  }
  // `parent_json` is raw JSON: a quoted series id, or null for no parent.
  std::string parent_put(const std::string& scope, const std::string& parent_json) {
    return "PUT /v1/workspaces/" + std::to_string(ws.value) + "/access/parents " +
           R"({"scope":)" + json::quote(scope) + R"(,"parent":)" + parent_json + "}";
  }
  // "text|project" of Ann's newest activity entry.
  std::string last_activity() {
    auto connection = ann.core.t.state->lock_database();
    auto rows = core::recent_activity(*connection, ws.value, 1);
    if (!rows || rows->empty()) return "(none)";
    // The entry's kind comes first, then text and project; "-" stands for an entry without a
    // project.
    return rows->front().kind + "|" + rows->front().text + "|" + rows->front().project.value_or("-");
  }
  int access_changed() { return ann.core.count("access-changed"); }

  // Index into `requests()` of the first one not yet looked at.
  std::size_t start = 0;
};

TEST_F(ChangeItem, RenamesAndCompletionRewriteTheDocumentFromItsFields) {
  // Each row builds on the one before: the first trims the name, no-break space included, and
  // stores "Ep One", so the second, giving that same name, logs only the completion. A "series"
  // key on a series is ignored, and an empty change still rewrites the document and logs it.
  struct Case {
    std::string item;
    std::string change;
    std::string stored;  // the body written
    std::string logged;
  } cases[] = {
      {"project:p1", R"({"name":"  Ep One\u00a0"})",
       R"({"name":"Ep One","series":"s1","completed":false,"created_at":7})",
       "Changed the project Ep 1: renamed to Ep One|p1"},
      {"project:p1", R"({"name":"Ep One","completed":true})",
       R"({"name":"Ep One","series":"s1","completed":true,"created_at":7})",
       "Changed the project Ep One: marked complete|p1"},
      {"project:p1", R"({"name":"Ep 1","completed":false})",
       R"({"name":"Ep 1","series":"s1","completed":false,"created_at":7})",
       "Changed the project Ep One: renamed to Ep 1|p1"},
      {"series:s1", R"({"completed":true,"series":"s2"})",
       R"({"name":"Shorts","completed":true,"created_at":5})",
       "Changed the series Shorts: marked complete|series:s1"},
      {"series:s1", R"({"completed":false,"colour":"red"})",
       R"({"name":"Shorts","completed":false,"created_at":5})",
       "Changed the series Shorts: marked not complete|series:s1"},
      {"series:s1", "{}", R"({"name":"Shorts","completed":false,"created_at":5})",
       "Changed the series Shorts|series:s1"},
      {"project:p2", R"({"name":null,"completed":null})",
       R"({"name":"Loose","series":null,"completed":false,"created_at":0})",
       "Changed the project Loose|p2"},
  };
  int events = 0;
  for (const auto& c : cases) {
    changed(c.item, c.change);
    // Only the document: no access parent unless a project's series was given.
    EXPECT_EQ(writes(), Texts{doc_put(c.item, c.stored)}) << c.change;
    EXPECT_EQ(body(c.item), c.item + " " + c.stored);
    EXPECT_EQ(last_activity(), "structure|" + c.logged);
    // One event for each successful call, even when the change was empty.
    EXPECT_EQ(access_changed(), ++events);
  }
}

TEST_F(ChangeItem, MovingAProjectRewritesItAndItsAccessParent) {
  struct Case {
    std::string item;
    std::string change;
    std::string stored;
    std::string parent;
  } cases[] = {
      {"project:p1", R"({"series":"s2"})",
       R"({"name":"Ep 1","series":"s2","completed":false,"created_at":7})", R"("series:s2")"},
      {"project:p1", R"({"series":"s2"})",  // where it already is: sent again
       R"({"name":"Ep 1","series":"s2","completed":false,"created_at":7})", R"("series:s2")"},
      {"project:p1", R"({"series":null,"name":"Solo"})",
       R"({"name":"Solo","series":null,"completed":false,"created_at":7})", "null"},
      {"project:p2", R"({"series":null})",  // in no series already
       R"({"name":"Loose","series":null,"completed":false,"created_at":0})", "null"},
      {"project:p2", R"({"series":"bad"})",  // a series whose body doesn't read still exists
       R"({"name":"Loose","series":"bad","completed":false,"created_at":0})", R"("series:bad")"},
  };
  for (const auto& c : cases) {
    changed(c.item, c.change);
    // The order is part of the check: first the document, then the access parent, and nothing
    // else.
    EXPECT_EQ(writes(), (Texts{doc_put(c.item, c.stored), parent_put(c.item, c.parent)}))
        << c.change;
  }
  // The move itself isn't worded in the entry, so the label ends after the name.
  EXPECT_EQ(last_activity(), "structure|Changed the project Loose|p2");
  auto access = server::get_access(ann.client(), ws);
  ASSERT_TRUE(access);
  // p1 was last moved out of every series, which removed its parent; only p2's is left.
  ASSERT_EQ(access->parents.size(), 1u);
  EXPECT_EQ(access->parents[0].scope + " < " + access->parents[0].parent, "project:p2 < series:bad");
}

TEST_F(ChangeItem, EveryRefusalComesBeforeAnythingIsWritten) {
  // Taken from the parser itself, so the row checks that its message is passed on unchanged, not
  // how it is worded.
  const std::string broken = structure::parse_project_doc(k_broken).error().text();
  struct Case {
    bool as_bob;
    std::string item;
    std::string change;
    std::string answer;
  } cases[] = {
      {true, "project:p1", R"({"name":"x"})", std::string(k_not_creator)},
      {true, "nothing", R"({"name":""})", std::string(k_not_creator)},
      // The order of the checks: the item, then the name, then its kind.
      {false, "series:nope", R"({"name":""})", std::string(k_no_such_item)},
      {false, "share:1:1", R"({"name":" "})", "Give it a name."},
      {false, "share:1:1", R"({"name":"Fine"})", std::string(k_not_an_item)},
      {false, "project:p1", R"({"name":")" + std::string(81, 'n') + "\"}",
       "That name is too long (80 characters at most)."},
      {false, "project:p1", R"({"name":"New","completed":true,"series":"gone"})",
       std::string(k_no_such_series)},
      {false, "project:broken", "{}", broken},
      {false, "series:bad", R"({"completed":true})",
       structure::parse_series_doc("not json").error().text()},
  };
  // The second Bob row names an item that doesn't exist, with an empty name, and still gets the
  // creator's refusal, so that check comes first. The 81-letter name is one over the limit. In the
  // "gone" row name and completion are fine, yet neither is stored.
  for (const auto& c : cases) {
    auto answer = change(c.as_bob ? bob : ann, c.item, c.change);
    EXPECT_FALSE(answer.ok) << c.item << " " << c.change;
    EXPECT_EQ(answer.json, json::quote(c.answer)) << c.item << " " << c.change;
  }
  EXPECT_EQ(writes(), Texts{});
  EXPECT_EQ(last_activity(), "(none)");
  EXPECT_EQ(access_changed(), 0);
  // Identical to the text stored in the set-up, "extra" included, so the project wasn't even
  // rewritten with equal values.
  EXPECT_EQ(body("project:p1"), std::string("project:p1 ") + k_p1);
}

// The change object is read whole before the command runs: a wrong type or a key given twice ends
// the call with the argument error, and the service hears nothing.
TEST_F(ChangeItem, ABadChangeObjectIsAnArgumentError) {
  // Wrong types fail in their fields, the repeated keys through `unique_keys`, and the bare string
  // and null through `objects_only`.
  for (const char* bad : {R"({"name":1})", R"({"completed":"yes"})", R"({"series":5})",
                          R"({"series":"s2","series":"s1"})", R"({"name":"a","name":"a"})",
                          R"("rename")", "null"}) {
    auto answer = change(ann, "project:p1", bad);
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_NE(answer.json.find("for command `change_item`"), std::string::npos) << bad << ": " << answer.json;
  }
  // Counts reads as well as writes, unlike `writes`.
  EXPECT_EQ(requests().size(), start) << "not even the workspace list was asked for";
}

}  // namespace
}  // namespace montaro::workspace
