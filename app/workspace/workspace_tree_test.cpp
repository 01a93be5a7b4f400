#include "app/workspace/workspace_tree.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/server/calls.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

// Without a `scope` argument the document has none at all, which the repair plan treats as
// differing from its id.
server::Doc doc(std::string id, std::string body, std::optional<std::string> scope = {}) {
  server::Doc d;
  d.id = std::move(id);
  d.body = std::move(body);
  d.scope = std::move(scope);
  return d;
}

std::string golden(const char* name) {
  // Newlines at the end of the file are dropped, since the JSON it is compared with ends without
  // one.
  std::string text =
      test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/workspace/testdata" / name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(WorkspaceTree, Empty) {
  EXPECT_EQ(json::to_json(build_workspace_tree({})), R"({"series":[],"projects":[]})");
  // A share is no structure document, and an empty body doesn't parse as a series, so both are
  // left out.
  EXPECT_EQ(json::to_json(build_workspace_tree({doc("share:1:2", "{}"), doc("series:x", "")})),
            R"({"series":[],"projects":[]})");
}

// Names differing only in case keep the list's order; the full lower case decides the rest, byte
// by byte, so letters beyond ASCII come after "z" and "İ" (lower "i" with a dot above) after "iz".
TEST(WorkspaceTree, GroupsAndOrdersByName) {
  const std::vector<server::Doc> docs = {
      doc("series:s2", R"({"name":"zebra"})"),
      doc("series:s1", R"({"name":"Alpha","completed":true,"created_at":1700000000})"),
      doc("series:s3", R"({"name":"alpha"})"),
      doc("series:bad", "not json"),
      doc("series:dup", R"({"name":"x","name":"y"})"),
      doc("project:p1", R"({"name":"Ärger","series":"s1"})"),
      doc("project:p2", R"({"name":"zoo","series":"s1"})"),
      doc("project:p3", R"({"name":"Ep","series":"gone"})"),
      doc("project:p4", R"({"name":"ep","series":"bad"})"),
      doc("project:p5", R"({"name":"Done","completed":true,"created_at":-1})"),
      doc("project:p6", ""),
      doc("projects:x", R"({"name":"Look-alike"})"),
      doc("share:1:2", R"({"name":"A share"})"),
      doc("project:p7", R"({"name":"ß","series":"s3"})"),
      doc("project:p8", R"({"name":"SS","series":"s3"})"),
      doc("project:p9", R"({"name":"İx","series":"s2"})"),
      doc("project:p10", R"({"name":"iz","series":"s2"})"),
  };
  // Projects p3 and p4 ask for "gone" and "bad", neither of which is in the tree, so they join p5
  // at the top level as Done, Ep, ep; the last two are equal in lower case and keep the list's
  // order. Under s3, "SS" precedes "ß", because lower case leaves "ß" as it is and its first byte
  // is above "s".
  EXPECT_EQ(json::to_json(build_workspace_tree(docs)), golden("workspace_tree.json"));
}

TEST(WorkspaceTree, ProjectsGoToTheFirstSeriesOfTheirId) {
  // Two documents can't share an id on the service, but the list is taken as it comes.
  const auto tree =
      build_workspace_tree({doc("series:s", R"({"name":"b"})"), doc("series:s", R"({"name":"a"})"),
                            doc("project:p", R"({"name":"P","series":"s"})")});
  ASSERT_EQ(tree.series.size(), 2u);
  // Sorting put "a" first, but the project had already gone to "b", the first document with that
  // id, so it is found at index 1.
  EXPECT_EQ(tree.series[0].name, "a");
  EXPECT_TRUE(tree.series[0].projects.empty());
  EXPECT_EQ(tree.series[1].projects.size(), 1u);
}

// A set `rescope` pointer marks a scope step and a null one a link step, the same test
// repair_structure uses to choose its request.
std::string describe(const RepairStep& step) {
  if (step.rescope) return "scope " + step.rescope->id;
  return "link " + step.scope + " " + step.parent.value_or("null");
}

TEST(WorkspaceTree, RepairPlan) {
  const std::vector<server::Doc> docs = {
      doc("series:a", R"({"name":"A"})"),                             // no scope
      doc("series:b", R"({"name":"B"})", "series:b"),                 // fine
      doc("series:c", R"({"name":"C"})", "library"),                  // another scope
      doc("series:d", "", "library"),                                 // can't be opened here
      doc("project:1", R"({"name":"1","series":"b"})", "project:1"),  // link differs
      doc("project:2", R"({"name":"2"})", "project:2"),               // link to clear
      doc("project:3", "{", ""),                                      // unreadable, empty scope
      doc("project:4", R"({"name":"4","series":"z"})", "project:4"),  // no link yet
      doc("project:5", R"({"name":"5","series":"b"})", "project:5"),  // fine
      doc("project:6", R"({"name":"6"})", "project:6"),               // none either side
      doc("project:7", "", "x"),                                      // can't be opened here
      doc("projects:8", R"({"name":"8"})"),
      doc("share:1:1", "{}"),
  };
  // The first link of project:1 is the one compared, so series:a calls for a step although the
  // second link already matches. The link of project:7 has no effect, since a document with an
  // empty body is skipped.
  const std::vector<server::ScopeParent> parents = {
      {"project:1", "series:a"}, {"project:1", "series:b"}, {"project:2", "series:b"},
      {"project:3", "series:b"}, {"project:5", "series:b"}, {"project:7", "series:b"},
  };
  Texts plan;
  for (const RepairStep& step : plan_structure_repair(docs, parents))
    plan.push_back(describe(step));
  // The body "{" of project:3 isn't empty, so its scope is mended; it doesn't parse either, so it
  // wants no series and its link is cleared. That makes two steps, scope first.
  EXPECT_EQ(plan, (Texts{"scope series:a", "scope series:c", "link project:1 series:b",
                         "link project:2 null", "scope project:3", "link project:3 null",
                         "link project:4 series:z"}));
}

class TreeOnTheService : public testing::StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so without this check
    // the writes below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    put_without_scope(ann, "series:s0", R"({"name":"Alpha"})");
    put(ann, "series:s1", "series:s1",
        R"({"name":"beta","completed":true,"created_at":1700000000})");
    put(ann, "series:s2", "library", R"({"name":"Gamma"})");
    put(ann, "project:p1", "project:p1", R"({"name":"One","series":"s1"})");
    put(ann, "project:p2", "project:p2", R"({"name":"Two","series":null})");
    // The name is a number, so this project is missing from the tree, yet its scope and link are
    // still repaired.
    put(ann, "project:p3", "", R"({"name":1})");
    put(ann, "project:p4", "project:p4", R"({"name":"Four","series":"s9"})");
    put(ann, "project:p5", "project:p5", R"({"name":"five","series":"s1"})");
    // Ann can't open this body, so the repair skips the document whole: its scope stays "library"
    // and its link to s1 stays too.
    put(ann, "project:p6", "library", "e1:1:not sealed for anyone");
    // Of these links only the one of p5 agrees with a readable document. p1 points to the wrong
    // series, p2 and p3 have a link they shouldn't, and p4 asks for s9 but gets no link here.
    for (const auto& [scope, parent] : {std::pair{"project:p1", "series:s0"},
                                        {"project:p2", "series:s1"},
                                        {"project:p3", "series:s1"},
                                        {"project:p5", "series:s1"},
                                        {"project:p6", "series:s1"}}) {
      ASSERT_TRUE(server::put_scope_parent(ann.client(), ws, scope, std::string(parent)));
    }
  }
  test::Answer tree(Pc& pc) {
    return pc.core.call("workspace_tree", "{\"workspace\":" + std::to_string(ws.value) + "}");
  }
  // The writes since `from`, the workspace id as "W".
  Texts writes(std::size_t from) {
    Texts out;
    const std::regex id("/v1/workspaces/" + std::to_string(ws.value) + "/");
    for (const std::string& w : writes_since(from))
      out.push_back(std::regex_replace(w, id, "/v1/W/"));
    return out;
  }
};

TEST_F(TreeOnTheService, OnlyTheCreatorRepairsAndOnlyOnce) {
  const std::string expected =
      R"({"series":[{"id":"s0","name":"Alpha","completed":false,"createdAt":0,"projects":[]},)"
      R"({"id":"s1","name":"beta","completed":true,"createdAt":1700000000,"projects":[)"
      R"({"id":"p5","name":"five","series":"s1","completed":false,"createdAt":0},)"
      R"({"id":"p1","name":"One","series":"s1","completed":false,"createdAt":0}]},)"
      R"({"id":"s2","name":"Gamma","completed":false,"createdAt":0,"projects":[]}],)"
      R"("projects":[{"id":"p4","name":"Four","series":"s9","completed":false,"createdAt":0},)"
      R"({"id":"p2","name":"Two","series":null,"completed":false,"createdAt":0}]})";

  std::size_t mark = requests().size();
  // Bob lists first, while the records are still out of line: as a member who isn't the creator he
  // gets the full tree but sends no write.
  test::Answer answer = tree(bob);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, expected);
  EXPECT_EQ(writes(mark), Texts{});

  mark = requests().size();
  answer = tree(ann);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, expected);
  // The writes follow the order in which the service lists the documents, here by id, so the
  // projects come before the series. p5 is absent because it already matches, s1 because its scope
  // is right and a series has no link to check.
  EXPECT_EQ(
      writes(mark),
      (Texts{R"(PUT /v1/W/access/parents {"scope":"project:p1","parent":"series:s1"})",
             R"(PUT /v1/W/access/parents {"scope":"project:p2","parent":null})",
             R"(PUT /v1/W/docs/project:p3 {"body":"{\"name\":1}","scope":"project:p3"})",
             R"(PUT /v1/W/access/parents {"scope":"project:p3","parent":null})",
             R"(PUT /v1/W/access/parents {"scope":"project:p4","parent":"series:s9"})",
             R"(PUT /v1/W/docs/series:s0 {"body":"{\"name\":\"Alpha\"}","scope":"series:s0"})",
             R"(PUT /v1/W/docs/series:s2 {"body":"{\"name\":\"Gamma\"}","scope":"series:s2"})"}));

  mark = requests().size();
  answer = tree(ann);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, expected);
  // The service now reports the repaired scopes and links, so the plan for the same documents is
  // empty.
  EXPECT_EQ(writes(mark), Texts{});
  auto access = server::get_access(ann.client(), ws);
  ASSERT_TRUE(access) << access.error().full_text();
  Texts links;
  for (const auto& link : access->parents) links.push_back(link.scope + " " + link.parent);
  // Sorted here so that the check doesn't depend on the order in which the service lists the
  // links.
  std::sort(links.begin(), links.end());
  // The links of p2 and p3 are gone. p4 keeps a link to s9 although no such series exists, because
  // a link follows what the project's document says and not what the tree holds.
  EXPECT_EQ(links, (Texts{"project:p1 series:s1", "project:p4 series:s9", "project:p5 series:s1",
                          "project:p6 series:s1"}));
}

TEST_F(TreeOnTheService, Failures) {
  EXPECT_EQ(tree(ann).ok, true);
  // The list of another workspace is the service's refusal; nothing is repaired.
  std::size_t mark = requests().size();
  // Listing the documents fails first, and that error returns before the creator check and the
  // repair are reached.
  test::Answer answer =
      ann.core.call("workspace_tree", "{\"workspace\":" + std::to_string(ws.value + 1000) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(writes(mark), Texts{});
  // The workspace id has to be a JSON number; the text "1" is refused.
  EXPECT_FALSE(ann.core.call("workspace_tree", R"({"workspace":"1"})").ok);
  service.stop();
  // Even the creator gets no partial tree: with the service stopped the documents can't be listed,
  // and that failure is the whole answer.
  answer = tree(ann);
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("Montaro can't reach its server."), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace montaro::workspace
