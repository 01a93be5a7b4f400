// Ticking and unticking one place for one person: the entries changed, in the order sent. k_s is a
// series with the projects k_a and k_b under it (k_a before k_b in the workspace's keys); k_q is a
// project of no series.

#include "app/access/grant_changes.hpp"

#include <gtest/gtest.h>

namespace montaro::access {
namespace {

const std::string k_s = "series:s", k_a = "project:a", k_b = "project:b", k_q = "project:q";
// Spells the prefix out instead of using k_deny_prefix, so a change to that text makes the cases
// fail.
std::string deny(const std::string& key) { return "deny:" + key; }

// One tick or untick and the exact changes expected from it. The parents come last and have a
// default, so a case names them only when it needs another tree, as the loop does.
struct TickCase {
  const char* name;
  std::vector<std::string> grants;
  std::string scope;
  bool allowed;
  std::vector<GrantChange> changes;
  std::vector<server::ScopeParent> parents = {{k_a, k_s}, {k_b, k_s}};
};

TEST(GrantChanges, TickAndUntick) {
  // k_q stands between the two children of k_s, so the children are not neighbours in the list;
  // the expected changes follow this order.
  const std::vector<std::string> keys = {"ws", "library", "artifacts", k_s, k_a, k_q, k_b};
  // Two series cases show when a denial is added: with "ws" held the series would still be reached
  // after its children's entries go, so "deny:series:s" follows; with only k_s held, removing it
  // ends the matter. In the loop case the walk from k_a passes k_b and returns to k_a without
  // finding an entry, so k_a gets its own grant.
  const TickCase cases[] = {
      {"a project reached through the workspace", {"ws"}, k_a, true, {}},
      {"a denied project under a granted series",
       {k_s, deny(k_a)},
       k_a,
       true,
       {{deny(k_a), false}}},
      {"untick a project reached through the workspace", {"ws"}, k_a, false, {{deny(k_a), true}}},
      {"untick a project granted alone", {k_a}, k_a, false, {{k_a, false}}},
      {"untick a series: its children's entries go, then it is denied",
       {"ws", k_a, deny(k_b)},
       k_s,
       false,
       {{k_a, false}, {deny(k_b), false}, {deny(k_s), true}}},
      {"tick the workspace: denials lifted in the keys' order",
       {deny("library"), deny(k_a)},
       "ws",
       true,
       {{deny("library"), false}, {deny(k_a), false}, {"ws", true}}},
      {"untick the workspace", {"ws", "library"}, "ws", false, {{"library", false}, {"ws", false}}},
      {"a project under a denied series gets its own grant", {deny(k_s)}, k_a, true, {{k_a, true}}},
      {"a denied series reached through the workspace",
       {"ws", deny(k_s), k_a},
       k_s,
       true,
       {{deny(k_s), false}}},
      {"nothing held, nothing to take", {}, k_a, false, {}},
      {"a series already granted", {k_s}, k_s, true, {}},
      {"a project of no series under the workspace", {"ws"}, k_q, false, {{deny(k_q), true}}},
      {"a denied workspace reaches nothing",
       {"ws", deny("ws")},
       "library",
       true,
       {{"library", true}}},
      {"untick a series granted with a denied child",
       {k_s, deny(k_a), k_b},
       k_s,
       false,
       {{deny(k_a), false}, {k_b, false}, {k_s, false}}},
      {"a loop of parents reaches nothing", {}, k_a, true, {{k_a, true}}, {{k_a, k_b}, {k_b, k_a}}},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    server::AccessList list;
    for (const std::string& entry : c.grants) list.grants.push_back({server::UserId{7}, entry});
    // Were this entry counted, "nothing held, nothing to take" would find k_a reached through "ws"
    // and add a denial.
    list.grants.push_back({server::UserId{8}, "ws"});  // someone else's entries don't count
    list.parents = c.parents;
    const ParentMap parents = parent_map(list.parents);
    // Vectors compare element by element, so a right set of changes in the wrong order fails too.
    EXPECT_EQ(grant_changes(grant_set(list, server::UserId{7}), parents, keys, c.scope, c.allowed),
              c.changes);
  }
}

}  // namespace
}  // namespace montaro::access
