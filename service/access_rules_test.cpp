// The application's own calls against the running service: who may see and change a workspace,
// its members, roles and access settings, and that the service keeps what it is sent unchanged.

#include <functional>

#include "app/server/calls.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using server::ApiClient;

// Each test starts from a workspace with one owner, one editor and one outsider, and talks to the
// service over HTTP through the application's own client.
class AccessRules : public ServiceFixture {
 protected:
  ApiClient as(const std::string& token) {
    return server::new_api_client("http://127.0.0.1:" + std::to_string(service_->port()), token);
  }
  struct Person {
    ApiClient client;
    server::UserId id;
  };
  // Signs in once and keeps both halves of the session: a client bound to its token, and the user
  // id that other people's calls need to name this person.
  Person person(const std::string& email, const std::string& endpoint) {
    json session = sign_in(email, endpoint);
    return {as(session["token"]), server::UserId{session["user"]["id"].get<std::int64_t>()}};
  }
  using json = nlohmann::json;

  // Ann creates a workspace; Bob joins it by code as an editor; Cat is in none of it.
  void SetUp() override {
    // The base fixture goes first because person() needs service_ and its port. The steps after it
    // depend on one another too: the workspace needs Ann's client, the invite needs the workspace,
    // and Bob's acceptance needs the invite's code. A failed ASSERT here makes GoogleTest skip the
    // test body, so the tests can dereference the people without checking.
    ServiceFixture::SetUp();
    ann_.emplace(person("ann@example.com", "ep-ann"));
    bob_.emplace(person("bob@example.com", "ep-bob"));
    cat_.emplace(person("cat@example.com", "ep-cat"));
    auto made = server::post_workspace(ann_->client, "e1:1:sealed-name");
    ASSERT_TRUE(made) << made.error().full_text();
    ws_ = made->id;
    // The invite carries the "library" scope, which becomes Bob's one grant when he accepts. Tests
    // that count grants start from that one.
    auto invite = server::post_invite(ann_->client, ws_, {"library"}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    auto joined = server::post_code_accept(bob_->client, invite->code);
    ASSERT_TRUE(joined) << joined.error().full_text();
    EXPECT_EQ(joined->role, server::WorkspaceRole::editor);
  }

  // Optional because a client can only be built once the service has a port, which is after the
  // fixture itself is constructed.
  std::optional<Person> ann_, bob_, cat_;
  server::WorkspaceId ws_;
};

using Change =
    std::function<base::Status(const ApiClient&, server::WorkspaceId, server::UserId member)>;

// Drops the value and keeps the error, so that calls returning different result types all fit the
// one Change signature.
template <class T>
base::Status status_of(base::Result<T> result) {
  if (!result) return base::fail(std::move(result).error());
  return {};
}

// One call under test; the name goes into the failure trace, since every entry in a list runs
// through the same assertion.
struct Guarded {
  const char* name;
  Change call;
};

// Everything only the workspace's creator may do.
std::vector<Guarded> owner_only() {
  // Each entry takes the client, the workspace and a member, and ignores what it doesn't need, so
  // one loop can run the list as different people. "delete" stands last: if it ever got through,
  // the calls before it would already have met an existing workspace.
  return {
      {"rename",
       [](auto& c, auto ws, auto) { return status_of(server::put_workspace(c, ws, "x")); }},
      {"role", [](auto& c, auto ws,
                  auto m) { return server::put_member_role(c, ws, m, server::RoleId{1}); }},
      {"new role",
       [](auto& c, auto ws, auto) { return status_of(server::post_ws_role(c, ws, "R", 1)); }},
      {"change role",
       [](auto& c, auto ws, auto) {
         // The mask 3 differs from the 1 the role is created with, so a change that slipped
         // through would show when the role is read back.
         return status_of(server::put_ws_role(c, ws, server::RoleId{1}, "R", 3));
       }},
      {"delete role",
       [](auto& c, auto ws, auto) { return server::delete_ws_role(c, ws, server::RoleId{1}); }},
      {"grant", [](auto& c, auto ws, auto m) { return server::put_grant(c, ws, m, "ws", true); }},
      {"parent",
       [](auto& c, auto ws, auto) {
         return server::put_scope_parent(c, ws, "project:p", std::string("series:s"));
       }},
      {"override",
       [](auto& c, auto ws, auto m) {
         // The override names a person and no role; the last two numbers are the allow and deny
         // masks.
         return server::put_override(c, ws, server::Override{"ws", std::nullopt, m, 1, 0});
       }},
      {"invite", [](auto& c, auto ws,
                    auto) { return status_of(server::post_invite(c, ws, {}, std::nullopt)); }},
      {"sent invites",
       [](auto& c, auto ws, auto) { return status_of(server::get_sent_invites(c, ws)); }},
      {"keys",
       [](auto& c, auto ws, auto) {
         return server::put_workspace_keys(c, ws, server::WsKeysUpload{1, {}, true});
       }},
      {"remove member",
       [](auto& c, auto ws, auto m) { return server::delete_ws_member(c, ws, m); }},
      {"delete", [](auto& c, auto ws, auto) { return server::delete_ws(c, ws); }},
  };
}

// What every member may read.
std::vector<Guarded> member_reads() {
  // "join proof" writes, yet belongs here: the list holds the calls an ordinary member gets
  // through, and an outsider is refused them just like the others.
  return {
      {"members", [](auto& c, auto ws, auto) { return status_of(server::get_members(c, ws)); }},
      {"access", [](auto& c, auto ws, auto) { return status_of(server::get_access(c, ws)); }},
      {"keys", [](auto& c, auto ws, auto) { return status_of(server::get_workspace_keys(c, ws)); }},
      {"join proof", [](auto& c, auto ws, auto) { return server::put_key_join(c, ws, "p"); }},
  };
}

TEST_F(AccessRules, AnEditorReadsButCannotChangeRolesAccessOrTheWorkspace) {
  // Ann creates the role first so that the calls naming role 1 aim at something real and a refusal
  // can't be put down to a missing role.
  auto role = server::post_ws_role(ann_->client, ws_, "Viewer", 1);
  ASSERT_TRUE(role) << role.error().full_text();
  ASSERT_EQ(role->id, server::RoleId{1});  // the id the guarded calls name
  for (const Guarded& g : owner_only()) {
    SCOPED_TRACE(g.name);
    // The member named is Ann, the creator, whom even she can't remove. The exact message below
    // therefore matters: it shows that Bob was stopped for not being the owner and not for the
    // values he sent.
    auto refused = g.call(bob_->client, ws_, ann_->id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(base::error_text(refused.error()), "Only the workspace's owner can do that.");
  }
  for (const Guarded& g : member_reads()) {
    SCOPED_TRACE(g.name);
    auto read = g.call(bob_->client, ws_, bob_->id);
    EXPECT_TRUE(read) << read.error().full_text();
  }
  // Nothing the editor tried changed anything.
  auto access = server::get_access(ann_->client, ws_);
  // Read back as Ann, to compare with the state before Bob's attempts. "new role" would have left
  // two roles, "delete role" none, and "change role" a mask of 3 in place of 1.
  ASSERT_TRUE(access);
  EXPECT_EQ(access->roles.size(), 1u);
  EXPECT_EQ(access->roles[0].perms, 1u);
  EXPECT_TRUE(access->overrides.empty());
  // Only members holding a role are listed here, so Bob's membership alone leaves it empty.
  EXPECT_TRUE(access->members.empty());
}

TEST_F(AccessRules, ANonMemberFindsNoWorkspaceAtAll) {
  // Reads and changes go into one list because an outsider must get the same answer to both.
  std::vector<Guarded> all = owner_only();
  for (const Guarded& g : member_reads()) all.push_back(g);
  for (const Guarded& g : all) {
    SCOPED_TRACE(g.name);
    // No role exists in this test, though several calls name role 1. The answer must still be
    // about the workspace, so membership has to be settled before anything else in the request is
    // looked up, and the reply gives away nothing about what exists.
    auto refused = g.call(cat_->client, ws_, bob_->id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(base::error_text(refused.error()), "There is no such workspace.");
  }
  auto listed = server::get_workspaces(cat_->client);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // Nor can a stranger join with a made-up code.
  EXPECT_FALSE(server::post_code_accept(cat_->client, "NOSUCHCODE"));
}

TEST_F(AccessRules, TheOwnerSetsRolesAndAccessAsSent) {
  // The mask 31 sets the five lowest bits and is only a starting value; the change below replaces
  // both name and mask.
  auto role = server::post_ws_role(ann_->client, ws_, "Cutter", 31);
  ASSERT_TRUE(role) << role.error().full_text();
  EXPECT_EQ(role->name, "Cutter");
  // 4294967295 is the largest 32-bit mask. It would come back altered if any step between the
  // client and the database treated it as a signed 32-bit number.
  auto renamed = server::put_ws_role(ann_->client, ws_, role->id, "Editor", 4294967295u);
  ASSERT_TRUE(renamed) << renamed.error().full_text();
  EXPECT_EQ(renamed->perms, 4294967295u);
  ASSERT_TRUE(server::put_member_role(ann_->client, ws_, bob_->id, role->id));
  // Bob starts with "library" from the invite. These five calls add "series:s1", drop "library",
  // add "deny:project:p1", then add and drop "deny:library". Two grants remain, in the order they
  // were added. A denial is a grant of its own, so dropping "library" and dropping "deny:library"
  // are separate acts.
  ASSERT_TRUE(server::put_grant(ann_->client, ws_, bob_->id, "series:s1", true));
  ASSERT_TRUE(server::put_grant(ann_->client, ws_, bob_->id, "library", false));
  ASSERT_TRUE(server::put_grant(ann_->client, ws_, bob_->id, "deny:project:p1", true));
  ASSERT_TRUE(server::put_grant(ann_->client, ws_, bob_->id, "deny:library", true));
  ASSERT_TRUE(server::put_grant(ann_->client, ws_, bob_->id, "deny:library", false));
  ASSERT_TRUE(server::put_scope_parent(ann_->client, ws_, "project:p1", std::string("series:s1")));
  ASSERT_TRUE(server::put_scope_parent(ann_->client, ws_, "project:p2", std::string("series:s1")));
  // Sending no parent removes the link, so of the two projects only p1 keeps one.
  ASSERT_TRUE(server::put_scope_parent(ann_->client, ws_, "project:p2", std::nullopt));
  ASSERT_TRUE(server::put_override(ann_->client, ws_,
                                   server::Override{"ws", role->id, std::nullopt, 8, 16}));
  // Same scope and same role as the call before, so this replaces that override and doesn't merge
  // with it: the stored masks must be 2 and 4, not 10 and 20.
  ASSERT_TRUE(server::put_override(ann_->client, ws_,
                                   server::Override{"ws", role->id, std::nullopt, 2, 4}));
  // A different scope and a person in place of a role make this a second override, so two are
  // expected in all.
  ASSERT_TRUE(server::put_override(ann_->client, ws_,
                                   server::Override{"project:p1", std::nullopt, bob_->id, 1, 0}));

  // Bob reads what Ann stored, which also shows that an editor sees the whole access list,
  // including the denials against himself.
  auto access = server::get_access(bob_->client, ws_);
  ASSERT_TRUE(access) << access.error().full_text();
  // The code's "library" grant was taken back, and so was the denial of it.
  ASSERT_EQ(access->grants.size(), 2u);
  EXPECT_EQ(access->grants[0].scope, "series:s1");
  EXPECT_EQ(access->grants[1].scope, "deny:project:p1");
  EXPECT_EQ(access->grants[1].user_id, bob_->id);
  ASSERT_EQ(access->parents.size(), 1u);
  EXPECT_EQ(access->parents[0].scope, "project:p1");
  EXPECT_EQ(access->parents[0].parent, "series:s1");
  ASSERT_EQ(access->overrides.size(), 2u);
  EXPECT_EQ(access->overrides[0].role_id, role->id);
  EXPECT_EQ(access->overrides[0].allow, 2u);
  EXPECT_EQ(access->overrides[0].deny, 4u);
  EXPECT_EQ(access->overrides[1].user_id, bob_->id);
  EXPECT_EQ(access->owner_id, ann_->id);
  // Ann holds no role, being the creator, so Bob's is the only entry.
  ASSERT_EQ(access->members.size(), 1u);
  EXPECT_EQ(access->members[0].role_id, role->id);

  auto members = server::get_members(ann_->client, ws_);
  ASSERT_TRUE(members);
  // Position 1 is Bob, who joined after Ann. at() throws if he is missing, where plain indexing
  // would read past the end.
  EXPECT_EQ(members->at(1).role_id, role->id);
  // Deleting the role leaves Bob without one and takes its overrides along.
  ASSERT_TRUE(server::delete_ws_role(ann_->client, ws_, role->id));
  members = server::get_members(ann_->client, ws_);
  EXPECT_EQ(members->at(1).role_id, std::nullopt);
  access = server::get_access(ann_->client, ws_);
  // Of the two overrides, the one on "ws" named the deleted role and goes with it; Bob's own on
  // "project:p1" stays.
  EXPECT_EQ(access->overrides.size(), 1u);
}

// Ann makes every call here, so ownership is never the reason for a refusal: each case carries one
// fault of its own.
TEST_F(AccessRules, BadValuesAreRefusedBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::function<base::Status()> call;
  };
  const server::UserId cat = cat_->id;
  // The lambdas run only in the loop further down, so they can name role 1 before it is created.
  // They capture by reference, which holds because the list never outlives this test.
  std::vector<Case> cases = {
      {"scope key",
       [&] { return server::put_grant(ann_->client, ws_, bob_->id, "everything", true); }},
      {"empty id", [&] { return server::put_grant(ann_->client, ws_, bob_->id, "series:", true); }},
      {"bare denial",
       [&] { return server::put_grant(ann_->client, ws_, bob_->id, "deny:", true); }},
      {"double denial",
       [&] { return server::put_grant(ann_->client, ws_, bob_->id, "deny:deny:ws", true); }},
      {"denial's key",
       [&] { return server::put_grant(ann_->client, ws_, bob_->id, "deny:Library", true); }},
      {"parent denial",
       [&] {
         // A denial is a valid scope for a grant, as "deny:library" shows in the test above, but
         // not for a parent.
         return server::put_scope_parent(ann_->client, ws_, "project:p", std::string("deny:ws"));
       }},
      {"long id",
       [&] {
         // The key is well formed apart from its 101 characters after the prefix, so length is the
         // only thing left to refuse.
         return server::put_grant(ann_->client, ws_, bob_->id, "project:" + std::string(101, 'p'),
                                  true);
       }},
      {"parent key",
       [&] { return server::put_scope_parent(ann_->client, ws_, "project:p", std::string("up")); }},
      {"stranger grant", [&] { return server::put_grant(ann_->client, ws_, cat, "ws", true); }},
      {"stranger override",
       [&] {
         return server::put_override(ann_->client, ws_,
                                     server::Override{"ws", std::nullopt, cat, 1, 0});
       }},
      {"role and person",
       [&] {
         // An override must name exactly one of role and person. This case gives both, and
         // "nobody" below gives neither.
         return server::put_override(ann_->client, ws_,
                                     server::Override{"ws", server::RoleId{1}, bob_->id, 1, 0});
       }},
      {"nobody",
       [&] {
         return server::put_override(ann_->client, ws_,
                                     server::Override{"ws", std::nullopt, std::nullopt, 1, 0});
       }},
      {"no such role",
       [&] { return server::put_member_role(ann_->client, ws_, bob_->id, server::RoleId{99}); }},
      {"stranger role",
       [&] { return server::put_member_role(ann_->client, ws_, cat, server::RoleId{1}); }},
      {"blank role", [&] { return status_of(server::post_ws_role(ann_->client, ws_, " ", 1)); }},
      {"remove creator", [&] { return server::delete_ws_member(ann_->client, ws_, ann_->id); }},
  };
  // Without this role, "role and person" and "stranger role" would fail for naming a role that
  // doesn't exist, and would prove nothing about their own rule.
  ASSERT_TRUE(server::post_ws_role(ann_->client, ws_, "Viewer", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
  }
  // The workspace must look as it did after SetUp, plus the Viewer role. "blank role" would have
  // made a second role, and the refused grants would show beside "library".
  auto access = server::get_access(ann_->client, ws_);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->grants.size(), 1u);  // the "library" grant of the invite code
  EXPECT_TRUE(access->parents.empty());
  EXPECT_TRUE(access->overrides.empty());
  EXPECT_TRUE(access->members.empty());
  EXPECT_EQ(access->roles.size(), 1u);
}

TEST_F(AccessRules, RenamingRemovingAndDeletingAsTheOwner) {
  // The stored name is the text sent, byte for byte: the service never sees the plain name.
  const std::string sealed = "e1:2:AbC-_x~\"\\\u00e9";
  // The quote, the backslash and the accented letter must each survive being escaped into JSON,
  // stored and read out again. Bob does the reading, so the new name is shown to reach other
  // members too.
  auto renamed = server::put_workspace(ann_->client, ws_, sealed);
  ASSERT_TRUE(renamed) << renamed.error().full_text();
  auto listed = server::get_workspaces(bob_->client);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).name, sealed);

  ASSERT_TRUE(server::delete_ws_member(ann_->client, ws_, bob_->id));
  // Bob's session is still good, but once removed he gets the very answer an outsider gets.
  auto gone = server::get_members(bob_->client, ws_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(base::error_text(gone.error()), "There is no such workspace.");
  auto members = server::get_members(ann_->client, ws_);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 1u);

  ASSERT_TRUE(server::delete_ws(ann_->client, ws_));
  listed = server::get_workspaces(ann_->client);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(AccessRules, RefusalsCarryTheirStatusAndErrorBody) {
  // Person keeps only a client, and the raw requests below need the token itself, hence the fresh
  // sign-ins.
  std::string editor = sign_in("bob@example.com", "ep-bob")["token"];
  std::string stranger = sign_in("cat@example.com", "ep-cat")["token"];
  const std::string ws = "/v1/workspaces/" + std::to_string(ws_.value);
  const std::string bob = std::to_string(bob_->id.value);
  struct Case {
    const char* method;
    std::string target;
    std::optional<json> body;
  };
  // These are requests spelled out by hand, since the client's error text doesn't show the status
  // and code. No role 1 exists here either, so the expected answers depend on the access checks
  // coming before the lookup.
  const std::vector<Case> cases = {
      {"PUT", ws, json{{"name", "x"}}},
      {"DELETE", ws, std::nullopt},
      {"PUT", ws + "/members/" + bob + "/role", json{{"role_id", 1}}},
      {"DELETE", ws + "/members/" + bob, std::nullopt},
      {"POST", ws + "/roles", json{{"name", "R"}, {"perms", 1}}},
      {"PUT", ws + "/roles/1", json{{"name", "R"}, {"perms", 31}}},
      {"DELETE", ws + "/roles/1", std::nullopt},
      {"PUT", ws + "/access/grants", json{{"user_id", 1}, {"scope", "ws"}, {"allowed", true}}},
      {"PUT", ws + "/access/parents", json{{"scope", "project:p"}, {"parent", nullptr}}},
      {"PUT", ws + "/overrides",
       json{{"scope", "ws"}, {"role_id", nullptr}, {"user_id", 1}, {"allow", 1}, {"deny", 0}}},
      {"PUT", ws + "/keys", json{{"epoch", 1}, {"copies", json::array()}, {"make_current", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The same request goes out twice. The editor can see the workspace, so he is told 403,
    // forbidden; the stranger gets 404, which doesn't reveal that the workspace exists.
    HttpReply as_editor = call(c.method, c.target, c.body, editor);
    EXPECT_EQ(as_editor.status, 403u);
    EXPECT_EQ(as_editor.json()["code"], "forbidden");
    HttpReply as_stranger = call(c.method, c.target, c.body, stranger);
    EXPECT_EQ(as_stranger.status, 404u);
    EXPECT_EQ(as_stranger.json()["code"], "not_found");
  }
}

}  // namespace
}  // namespace montaro::service::test
