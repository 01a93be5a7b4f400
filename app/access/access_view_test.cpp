/*
 * Checks the list of places and the text shown for a key on hand-made documents, then the whole
 * "permissions" reply on a seeded workspace. The first two tests call the functions directly and
 * need no service. The fixture's tests send the call through a member's core and compare the JSON
 * as text, so the order of fields, list items and map keys counts too.
 */
#include "app/access/access_view.hpp"

#include <gtest/gtest.h>

#include "app/access/testing/seeded_workspace.hpp"

namespace montaro::access {
namespace {

using test_seed::golden;

server::Doc doc(std::string id, std::string body = {}) {
  server::Doc d;
  d.id = std::move(id);
  d.body = std::move(body);
  return d;
}

// Flattens the levels to "label=name@depth " pieces, so one comparison covers order, names and
// depths; each piece ends in a space, and so must the expected texts.
std::string levels_text(const std::vector<AccessLevel>& levels) {
  std::string text;
  for (const auto& level : levels)
    text += level.label + "=" + level.name + "@" + std::to_string(level.depth) + " ";
  return text;
}

TEST(AccessLevels, SeriesWithTheirProjectsThenProjectsUnderNoSeries) {
  const auto named = [](const char* id, const char* name) {
    return doc(id, std::string(R"({"name":")") + name + R"("})");
  };
  // The second case lists C and A before the series and B after it: A and B must still come
  // beneath S in document order, and C, which has no parent, must move behind them.
  struct Case {
    std::string name;
    std::vector<server::Doc> docs;
    std::vector<server::ScopeParent> parents;
    std::string want;
  } cases[] = {
      {"no series or projects", {doc("share:1:2"), doc("activity:1:ws")}, {},
       "ws=The whole workspace@0 library=Asset library@1 artifacts=Artifacts@1 "},
      {"documents listed C, A, S, B",
       {named("project:c", "C"), named("project:a", "A"), named("series:s", "S"),
        named("project:b", "B")},
       {{"project:a", "series:s"}, {"project:b", "series:s"}},
       "ws=The whole workspace@0 library=Asset library@1 artifacts=Artifacts@1 series:s=S@1 "
       "project:a=A@2 project:b=B@2 project:c=C@1 "},
      {"a project of a series without a document is left out; another parent is no series",
       {doc("project:lost"), doc("project:odd")},
       {{"project:lost", "series:gone"}, {"project:odd", "library"}},
       "ws=The whole workspace@0 library=Asset library@1 artifacts=Artifacts@1 project:odd=odd@1 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(levels_text(access_levels(c.docs, parent_map(c.parents))), c.want) << c.name;
}

TEST(JsonNameField, TheFirstDocumentsTextNameElseTheIdPart) {
  // The repeated "series:s" shows that a later document with the same id is ignored, and
  // "project:empty" that an empty name is kept instead of giving way to the id part.
  const std::vector<server::Doc> docs{
      doc("series:s", R"({"name":"Season 1","completed":false})"),
      doc("series:s", R"({"name":"Not this one"})"),
      doc("project:empty", R"({"name":""})"),
      doc("project:sealed", ""),
      doc("project:array", R"(["name"])"),
      doc("project:number", R"({"name":7})"),
      doc("series:unnamed", R"({"completed":true})"),
  };
  struct Case {
    std::string key;
    std::string want;
  } cases[] = {
      {"series:s", "Season 1"},       {"project:empty", ""},
      {"project:sealed", "sealed"},   {"project:array", "array"},
      {"project:number", "number"},   {"series:unnamed", "unnamed"},
      {"project:nodoc", "nodoc"},     {"activity:1:ws", "1"},
      {"library", "library"},         {"odd:", ""},
  };
  // "odd:" has a colon with nothing after it, so its text is empty, whereas "library" has no colon
  // and comes back whole.
  for (const Case& c : cases) EXPECT_EQ(json_name_field(docs, c.key), c.want) << c.key;
}

class AccessViewTest : public test_seed::SeededWorkspaceTest {};

TEST_F(AccessViewTest, TheSeededWorkspaceMatchesTheGoldenOnEveryMembersPc) {
  seed("film_access.json");
  // A fatal assertion inside a helper leaves only the helper, so the test has to stop itself.
  if (HasFatalFailure()) return;
  // One golden serves all three members, so the reply must not depend on who asks.
  for (Pc* pc : {&ann, &bob, &cleo}) {
    const test::Answer view = pc->core.call("permissions", ws_arg());
    ASSERT_TRUE(view.ok) << view.json;
    EXPECT_EQ(view.json, golden("permissions.json"));
  }
}

TEST_F(AccessViewTest, WithoutRolesOrDocumentsTheFixedPlacesShowNothingForAnyEditor) {
  // Bob holds no role, so he is outside the model's members and his own override gives nothing.
  ASSERT_TRUE(server::put_override(ann.client(), ws,
                                   {"ws", std::nullopt, user("bob@example.com"), 3, 0}));
  // In the reply "levels" keeps the order of the places, but "effective" is a sorted map, so
  // "artifacts" comes before "ws" there. Bob's bits stay 0 although his override allows 3.
  const test::Answer view = bob.core.call("permissions", ws_arg());
  ASSERT_TRUE(view.ok) << view.json;
  EXPECT_EQ(view.json,
            R"({"roles":[],"people":[)"
            R"({"userId":2,"email":"bob@example.com","roleId":null,"creator":false},)"
            R"({"userId":3,"email":"cleo@example.com","roleId":null,"creator":false}],)"
            R"("overrides":[{"scope":"ws","role_id":null,"user_id":2,"allow":3,"deny":0}],)"
            R"("levels":[{"label":"ws","name":"The whole workspace","depth":0},)"
            R"({"label":"library","name":"Asset library","depth":1},)"
            R"({"label":"artifacts","name":"Artifacts","depth":1}],)"
            R"("effective":{"2":{"artifacts":0,"library":0,"ws":0},)"
            R"("3":{"artifacts":0,"library":0,"ws":0}}})");
}

// The refusal must come back as a failed answer holding the message as a JSON string, not as a
// view with empty lists.
TEST_F(AccessViewTest, AServiceRefusalIsTheReply) {
  const test::Answer view = bob.core.call("permissions", R"({"workspace":999})");
  EXPECT_FALSE(view.ok);
  EXPECT_EQ(view.json, R"("There is no such workspace.")");
}

}  // namespace
}  // namespace montaro::access
