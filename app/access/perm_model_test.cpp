/*
 * Table-driven checks of the pure permission functions, run on records built in memory without a
 * service. The evaluation cases build a model from their own roles, members, overrides, parents
 * and grants and compare the final bits. The grant cases turn a parent list into a map and ask
 * about both reach and visibility. The remaining tests cover containment, key syntax, activity
 * places, base keys and the collapsing of grants. Table rows print their name or key on failure,
 * because the rows share one assertion.
 */
#include "app/access/perm_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace montaro::access {
namespace {

using server::Override;
using server::RoleId;
using server::UserId;

// S is a series, P a project inside S, Q a project without a parent entry.
const std::string S = "series:s";
const std::string P = "project:p";
const std::string Q = "project:q";

// Passed as the creator to each evaluation case's model, yet listed as a member in only one case,
// because the creator's bits must not depend on membership.
const UserId creator{1};
const UserId editor{2};
const RoleId role{10};

Override role_at(std::string scope, std::uint32_t allow, std::uint32_t deny, RoleId r = role) {
  return {std::move(scope), r, std::nullopt, allow, deny};
}
Override user_at(std::string scope, std::uint32_t allow, std::uint32_t deny, UserId u = editor) {
  return {std::move(scope), std::nullopt, u, allow, deny};
}

// Expected bits follow from the starting bits, then the overrides from ws down to the asked scope,
// role entries before personal ones at each scope. In the case of a project override after ws, the
// role starts at 3, the personal ws entry allows 2 and leaves 3, then the project entry denies 2
// and leaves 1. Applying the entries in list order would give 3.
TEST(EffectivePerms, FollowsCreatorMembershipRoleAndOverrideOrder) {
  struct Case {
    std::string name;
    std::vector<server::PermRole> roles;
    std::vector<server::MemberRole> members;
    std::vector<Override> overrides;
    std::vector<server::ScopeParent> parents;
    UserId user;
    std::string scope;
    std::uint32_t want;
    // Comes last and has a default because positional initialization can leave out only trailing
    // members; most rows need no grants.
    std::vector<server::Grant> grants = {};
  };
  // Hands the editor the role even where a case defines no bits for it. The member then starts
  // from 0, and an override allowing 3 yields exactly 3.
  const std::vector<server::MemberRole> is_member{{editor, role}};
  const std::vector<server::Grant> sees_ws{{editor, "ws"}};
  const std::vector<server::ScopeParent> tree{{P, S}};
  // Denying 2 at ws and allowing 4 at P takes a roleless member from 3 to 1 to 5. An entry naming
  // both role and person counts in the personal pass too: the later role entry clears bit 2, and
  // the personal pass sets it again, giving 3. An allow of 0x104 is cut to 4, so 1 becomes 5.
  const Case cases[] = {
      {"creator absent from members, key naming nothing",
       {}, {}, {}, {}, creator, "project:nowhere", 31},
      {"creator despite a role denying everything",
       {{role, "r", 0}}, {{creator, role}}, {role_at("ws", 0, 31)}, {}, creator, "ws", 31},
      {"non-member gains nothing from user overrides",
       {{role, "r", 31}}, {}, {user_at("ws", 31, 0)}, {}, editor, "ws", 0},
      {"unknown role starts at 0, user override adds",
       {}, is_member, {user_at("ws", 3, 0)}, {}, editor, "library", 3},
      {"role override denying View at ws",
       {{role, "r", 31}}, is_member, {role_at("ws", 0, 1)}, {}, editor, "ws", 0},
      {"series override reaches its project",
       {{role, "r", 1}}, is_member, {role_at(S, 2, 0)}, tree, editor, P, 3},
      {"series override at the series",
       {{role, "r", 1}}, is_member, {role_at(S, 2, 0)}, tree, editor, S, 3},
      {"series override misses a project without parent",
       {{role, "r", 1}}, is_member, {role_at(S, 2, 0)}, tree, editor, Q, 1},
      {"project override applies after every ws override",
       {{role, "r", 3}}, is_member, {role_at(P, 0, 2), user_at("ws", 2, 0)}, tree, editor, P, 1},
      {"role override before user override at one scope",
       {{role, "r", 1}}, is_member, {user_at("ws", 0, 2), role_at("ws", 2, 0)}, {}, editor, "ws",
       1},
      {"later of two role overrides wins: deny",
       {{role, "r", 1}}, is_member, {role_at("ws", 2, 0), role_at("ws", 0, 2)}, {}, editor, "ws",
       1},
      {"later of two role overrides wins: allow",
       {{role, "r", 1}}, is_member, {role_at("ws", 0, 2), role_at("ws", 2, 0)}, {}, editor, "ws",
       3},
      {"same bit in allow and deny ends set",
       {{role, "r", 1}}, is_member, {role_at("ws", 2, 2)}, {}, editor, "ws", 3},
      {"override naming role and user also counts as the person's",
       {{role, "r", 1}}, is_member, {{"ws", role, editor, 2, 0}, role_at("ws", 0, 2)}, {}, editor,
       "ws", 3},
      {"high bits of a role are dropped",
       {{role, "r", 0xFFFFFFFFu}}, is_member, {}, {}, editor, "ws", 31},
      {"high bits of an override are dropped",
       {{role, "r", 1}}, is_member, {role_at("ws", 0x100u | 4u, 0)}, {}, editor, "ws", 5},
      {"other roles and users have no effect",
       {{role, "r", 1}, {RoleId{11}, "o", 1}}, is_member,
       {role_at("ws", 2, 0, RoleId{11}), user_at("ws", 4, 0, UserId{3})}, {}, editor, "ws", 1},
      {"override elsewhere in the tree has no effect",
       {{role, "r", 1}}, is_member, {role_at(Q, 2, 0)}, tree, editor, P, 1},
      {"a series' own parent entry is ignored",
       {{role, "r", 1}}, is_member, {role_at("series:top", 2, 0)}, {{S, "series:top"}}, editor, S,
       1},
      {"only one level of parents",
       {{role, "r", 1}}, is_member, {role_at("series:top", 2, 0)}, {{P, S}, {S, "series:top"}},
       editor, P, 1},
      {"later role bits and later member role win",
       {{role, "r", 1}, {role, "r", 3}, {RoleId{11}, "o", 31}},
       {{editor, RoleId{11}}, {editor, role}}, {}, {}, editor, "ws", 3},
      // A member without a role: View and Download where the grants reach, roles or none.
      {"no role, granted the workspace, among roles",
       {{role, "r", 1}}, {}, {}, {}, editor, "library", 3, sees_ws},
      {"no role, denied the library",
       {{role, "r", 31}}, {}, {}, {}, editor, "library", 0, {{editor, "ws"}, {editor, "deny:library"}}},
      {"no role, a series seen through one of its projects",
       {}, {}, {}, tree, editor, S, 3, {{editor, P}}},
      {"no role, nothing where the grants don't reach",
       {}, {}, {}, tree, editor, Q, 0, {{editor, P}}},
      {"no role, the person's own overrides count",
       {}, {}, {user_at("ws", 0, 2), user_at(P, 4, 0)}, tree, editor, P, 5, sees_ws},
      {"no role, no role's override counts",
       {{role, "r", 1}}, {}, {role_at("ws", 0, 3)}, {}, editor, "ws", 3, sees_ws},
      {"a role holder's grants don't count",
       {{role, "r", 1}}, is_member, {}, {}, editor, "library", 1, sees_ws},
      {"later parent entry wins",
       {{role, "r", 1}}, is_member, {role_at(S, 2, 0)}, {{P, "series:other"}, {P, S}}, editor, P,
       3},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh model, and its lists go in unchanged, because their order decides
    // which duplicate wins.
    const PermModel model = build_perm_model(creator, c.roles, c.members, c.overrides, c.parents, c.grants);
    EXPECT_EQ(effective_perms(model, c.user, c.scope), c.want) << c.name;
  }
}

// The walk climbs from the asked scope, testing the denial before the grant at each step, and the
// first hit decides. So a grant on P survives a denied S, while with only ws granted the denied S
// ends the climb before ws is reached.
TEST(ScopeGrants, GrantedAndVisibleFollowDenialsParentsAndCycles) {
  struct Case {
    std::string name;
    GrantSet grants;
    std::vector<server::ScopeParent> parents;
    std::string scope;
    bool granted;
    // Differs from the granted answer in one row only: climbing from S finds nothing there, but
    // its direct project P is granted, which shows the series.
    bool visible;
  };
  const std::vector<server::ScopeParent> tree{{P, S}};
  // In the cyclic rows P leads to S and S back to P, so the climb has to notice the repeat or
  // never end, and a ws grant is not reached. A grant on S still counts, because it is met before
  // the chain repeats.
  const Case cases[] = {
      {"ws reaches the library", {"ws"}, tree, "library", true, true},
      {"ws reaches a series", {"ws"}, tree, S, true, true},
      {"ws reaches a project in a series", {"ws"}, tree, P, true, true},
      {"ws reaches a project without parent", {"ws"}, tree, Q, true, true},
      {"denied series stops its project", {"ws", "deny:" + S}, tree, P, false, false},
      {"denied series leaves other projects", {"ws", "deny:" + S}, tree, Q, true, true},
      {"explicit grant beats a denied ancestor", {P, "deny:" + S}, tree, P, true, true},
      {"denial beats a grant of the same scope", {P, "deny:" + P}, tree, P, false, false},
      {"denied ws grants nothing: ws", {"ws", "deny:ws"}, tree, "ws", false, false},
      {"denied ws grants nothing: project", {"ws", "deny:ws"}, tree, P, false, false},
      {"empty set grants nothing", {}, tree, "library", false, false},
      {"any depth", {"series:top"}, {{P, S}, {S, "series:top"}}, P, true, true},
      {"series seen through one granted project", {P}, tree, S, false, true},
      {"a denied project does not show its series", {P, "deny:" + P}, tree, S, false, false},
      {"grandchildren do not show a series",
       {P}, {{P, S}, {S, "series:top"}}, "series:top", false, false},
      {"only a series is seen through children",
       {"project:x"}, {{"project:x", "library"}}, "library", false, false},
      {"parent cycle ends, ws never reached", {"ws"}, {{P, S}, {S, P}}, P, false, false},
      {"self parent ends", {"ws"}, {{Q, Q}}, Q, false, false},
      {"cycle still finds a grant on it", {S}, {{P, S}, {S, P}}, P, true, true},
      {"visible series in a cycle ends", {"ws"}, {{P, S}, {S, P}}, S, false, false},
  };
  for (const Case& c : cases) {
    const ParentMap parents = parent_map(c.parents);
    EXPECT_EQ(scope_granted(c.grants, parents, c.scope), c.granted) << c.name;
    EXPECT_EQ(scope_visible(c.grants, parents, c.scope), c.visible) << c.name;
  }
}

// P's parent is S, so series:top contains S but not P. A missing item lies nowhere, not even in
// ws, and Q lies in itself without any parent entry.
TEST(ScopeWithin, LooksOneLevelUp) {
  const ParentMap parents = parent_map(std::vector<server::ScopeParent>{{P, S}, {S, "series:top"}});
  struct Case {
    std::string container;
    std::optional<std::string_view> item;
    bool want;
  } cases[] = {
      {"ws", std::nullopt, false},
      {"ws", P, true},
      {S, P, true},
      {S, Q, false},
      {Q, Q, true},
      {"series:top", P, false},
      {S, std::nullopt, false},
      {"library", S, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scope_within(c.container, c.item, parents), c.want)
        << c.container << " " << c.item.value_or("(none)");
}

TEST(ValidScope, AcceptsTheFixedKeysAndWellFormedIdsOnly) {
  // Sits exactly on the length limit: 100 id characters pass under both prefixes, and one more
  // makes 101 and fails.
  const std::string hundred(100, 'a');
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"ws", true},
      {"library", true},
      {"artifacts", true},
      {"Library", false},
      {"WS", false},
      {"series:", false},
      {"project:", false},
      {"series:s-1.x_Y", true},
      {"project:" + hundred, true},
      {"project:" + hundred + "a", false},
      {"series:" + hundred, true},
      {"series:" + hundred + "a", false},
      {"project:a b", false},
      {"project:\xC3\xA9", false},
      {"deny:ws", false},
      {"note:1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_scope(c.key), c.valid) << c.key;
}

// The prefix is cut off without checking that the id is well formed, so a bare "project:" gives an
// empty string, which is a different result from none. The colon is part of the prefix, so
// "projects:x" names no place.
TEST(ScopeKeyId, NamesThePlaceOfAnActivityEntry) {
  struct Case {
    std::string key;
    std::optional<std::string> want;
  } cases[] = {
      {"project:p1", "p1"},       {"project:", ""},
      {"series:s1", "series:s1"}, {"series:", "series:"},
      {"artifacts", "artifacts"}, {"library", std::nullopt},
      {"ws", std::nullopt},       {"projects:x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scope_key_id(c.key), c.want) << c.key;
}

TEST(BaseScopeKeys, FixedKeysThenSeriesAndProjectsInListOrder) {
  std::vector<server::Doc> docs;
  // "project:c" stands before "project:a", so a sorted result would fail. "seriesx" lacks the
  // colon and has to be dropped along with the share and activity documents.
  for (const char* id :
       {"project:c", "share:1:2", "series:s", "activity:1:ws", "project:a", "seriesx"}) {
    server::Doc doc;
    doc.id = id;
    docs.push_back(doc);
  }
  EXPECT_EQ(base_scope_keys(docs),
            (std::vector<std::string>{"ws", "library", "artifacts", "project:c", "series:s",
                                      "project:a"}));
  EXPECT_EQ(base_scope_keys({}), (std::vector<std::string>{"ws", "library", "artifacts"}));
}

TEST(GrantSetOf, CollapsesDuplicatesAndKeepsOnlyThePerson) {
  server::AccessList access;
  access.grants = {
      {editor, "ws"}, {UserId{3}, "library"}, {editor, "deny:library"}, {editor, "ws"}};
  // Set equality ignores order, which a hash set does not promise. The denial stays as an entry of
  // its own beside the grant and cancels nothing here.
  EXPECT_EQ(grant_set(access, editor), (GrantSet{"ws", "deny:library"}));
  EXPECT_TRUE(grant_set(access, UserId{4}).empty());
}

}  // namespace
}  // namespace montaro::access
