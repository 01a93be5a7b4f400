// Ticking and unticking one place for one person: the entries changed, in the order sent. S is a
// series with the projects A and B under it (A before B in the workspace's keys); Q is a project
// of no series.

#include "app/access/grant_changes.hpp"

#include <gtest/gtest.h>

namespace montaro::access {
namespace {

const std::string S = "series:s", A = "project:a", B = "project:b", Q = "project:q";
std::string deny(const std::string& key) { return "deny:" + key; }

struct Case {
  const char* name;
  std::vector<std::string> grants;
  std::string scope;
  bool allowed;
  std::vector<GrantChange> changes;
  std::vector<server::ScopeParent> parents = {{A, S}, {B, S}};
};

TEST(GrantChanges, TickAndUntick) {
  const std::vector<std::string> keys = {"ws", "library", "artifacts", S, A, Q, B};
  const Case cases[] = {
      {"a project reached through the workspace", {"ws"}, A, true, {}},
      {"a denied project under a granted series", {S, deny(A)}, A, true, {{deny(A), false}}},
      {"untick a project reached through the workspace", {"ws"}, A, false, {{deny(A), true}}},
      {"untick a project granted alone", {A}, A, false, {{A, false}}},
      {"untick a series: its children's entries go, then it is denied",
       {"ws", A, deny(B)},
       S,
       false,
       {{A, false}, {deny(B), false}, {deny(S), true}}},
      {"tick the workspace: denials lifted in the keys' order",
       {deny("library"), deny(A)},
       "ws",
       true,
       {{deny("library"), false}, {deny(A), false}, {"ws", true}}},
      {"untick the workspace", {"ws", "library"}, "ws", false, {{"library", false}, {"ws", false}}},
      {"a project under a denied series gets its own grant", {deny(S)}, A, true, {{A, true}}},
      {"a denied series reached through the workspace",
       {"ws", deny(S), A},
       S,
       true,
       {{deny(S), false}}},
      {"nothing held, nothing to take", {}, A, false, {}},
      {"a series already granted", {S}, S, true, {}},
      {"a project of no series under the workspace", {"ws"}, Q, false, {{deny(Q), true}}},
      {"a denied workspace reaches nothing",
       {"ws", deny("ws")},
       "library",
       true,
       {{"library", true}}},
      {"untick a series granted with a denied child",
       {S, deny(A), B},
       S,
       false,
       {{deny(A), false}, {B, false}, {S, false}}},
      {"a loop of parents reaches nothing", {}, A, true, {{A, true}}, {{A, B}, {B, A}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::AccessList list;
    for (const std::string& entry : c.grants) list.grants.push_back({server::UserId{7}, entry});
    list.grants.push_back({server::UserId{8}, "ws"});  // someone else's entries don't count
    list.parents = c.parents;
    const ParentMap parents = parent_map(list.parents);
    EXPECT_EQ(grant_changes(grant_set(list, server::UserId{7}), parents, keys, c.scope, c.allowed),
              c.changes);
  }
}

}  // namespace
}  // namespace montaro::access
