// Access edits against the stand-in service, which records every request it takes in: Ann owns
// the workspace "Film" and edits its roles, member roles, overrides and grants from her PC; Bob is
// a member and may change none of it.

#include <gtest/gtest.h>

#include <future>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::commands {
namespace {

using keys::test_pcs::Pc;
using test::Answer;

class AccessEdits : public ::testing::Test {
 protected:
  explicit AccessEdits(std::vector<std::string> service_args = {})
      : service(service_dir / "data", with_recording(std::move(service_args))) {}

  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    bob.sign_in(service, "bob@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
    ann_id = server::get_me(ann.client()).value().user.id.value;
    bob_id = server::get_me(bob.client()).value().user.id.value;
  }

  static std::vector<std::string> with_recording(std::vector<std::string> args) {
    args.emplace_back("--record-requests");
    return args;
  }

  // Calls a command of Ann's PC with the workspace's id put first in its arguments.
  Answer on_ann(const std::string& command, const std::string& args = "") {
    return call(ann, command, args);
  }
  Answer call(Pc& pc, const std::string& command, const std::string& args) {
    const std::string object =
        "{\"workspace\":" + std::to_string(ws.value) + (args.empty() ? "" : "," + args) + "}";
    mark = service.received_requests().size();
    return pc.core.call(command, object);
  }
  // The requests the last call sent, as "METHOD target body".
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    auto requests = service.received_requests();
    for (std::size_t i = mark; i < requests.size(); ++i) {
      lines.push_back(requests[i].method + " " + requests[i].target + " " + requests[i].body);
    }
    return lines;
  }
  std::string ws_path(const std::string& rest) const {
    return "/v1/workspaces/" + std::to_string(ws.value) + rest;
  }
  // The activity entries of the workspace, newest first.
  std::vector<core::Activity> activity(Pc& pc) {
    auto connection = pc.core.t.state->lock_database();
    return core::recent_activity(*connection, ws.value, 20).value();
  }
  core::Activity access_entry(std::string text, std::optional<std::string> project = {}) const {
    return {0, "access", std::move(text), ws.value, std::move(project)};
  }
  // The newest entry with its time left out.
  std::optional<core::Activity> newest(Pc& pc) {
    auto rows = activity(pc);
    if (rows.empty()) return std::nullopt;
    rows[0].at = 0;
    return rows[0];
  }
  server::AccessList access() { return server::get_access(ann.client(), ws).value(); }
  // Bob's grant entries as the service keeps them, in its order.
  std::vector<std::string> bobs_grants() {
    std::vector<std::string> entries;
    const server::AccessList list = server::get_access(bob.client(), ws).value();
    for (const server::Grant& grant : list.grants) {
      if (grant.user_id.value == bob_id) entries.push_back(grant.scope);
    }
    return entries;
  }
  std::string grant_put(const std::string& entry, bool allowed) const {
    return "PUT " + ws_path("/access/grants") + " {\"user_id\":" + std::to_string(bob_id) +
           ",\"scope\":\"" + entry + "\",\"allowed\":" + (allowed ? "true" : "false") + "}";
  }
  std::string set_access_args(std::int64_t user, const std::string& scope, bool allowed,
                              const std::string& label) const {
    return "\"userId\":" + std::to_string(user) + ",\"scope\":\"" + scope +
           "\",\"allowed\":" + (allowed ? "true" : "false") + ",\"label\":\"" + label + "\"";
  }
  // The series "s" with the projects "a" and "b" in it, as documents and in the scope tree.
  void add_structure() {
    for (const char* id : {"series:s", "project:a", "project:b"}) {
      const bool project = std::string_view(id).starts_with("project:");
      const std::string body =
          project ? R"({"name":"Ep","series":"series:s","completed":false,"created_at":1})"
                  : R"({"name":"Season","created_at":1})";
      auto put = documents::put_workspace_doc(ann.client(), ws, id, id, body);
      ASSERT_TRUE(put) << put.error().full_text();
      if (project) {
        ASSERT_TRUE(server::put_scope_parent(ann.client(), ws, id, "series:s"));
      }
    }
  }

  test::TempDir service_dir;
  test::StandInService service;
  Pc ann{service}, bob{service};
  server::WorkspaceId ws;
  std::int64_t ann_id = 0, bob_id = 0;
  std::size_t mark = 0;
};

TEST_F(AccessEdits, SaveRoleCreatesWithoutAnIdAndChangesWithOne) {
  Answer made = on_ann("save_role", R"("name":"Cutter","perms":3)");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(made.json, R"({"id":1,"name":"Cutter","perms":3})");
  EXPECT_EQ(sent(), std::vector<std::string>{"POST " + ws_path("/roles") +
                                             R"( {"name":"Cutter","perms":3})"});
  EXPECT_EQ(newest(ann), access_entry("Added the role Cutter with View, Download"));

  // A null id is a new role too; bits beyond the five go as they are.
  Answer second = on_ann("save_role", R"("id":null,"name":"Grader","perms":4294967295)");
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.json, R"({"id":2,"name":"Grader","perms":4294967295})");
  EXPECT_EQ(sent(), std::vector<std::string>{"POST " + ws_path("/roles") +
                                             R"( {"name":"Grader","perms":4294967295})"});

  Answer renamed = on_ann("save_role", R"("id":1,"name":"Editor","perms":31)");
  ASSERT_TRUE(renamed.ok) << renamed.json;
  EXPECT_EQ(renamed.json, R"({"id":1,"name":"Editor","perms":31})");
  // The role as it was is read first, for the entry to say what changed.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + ws_path("/access") + " ",
                        "PUT " + ws_path("/roles/1") + R"( {"name":"Editor","perms":31})"}));
  EXPECT_EQ(newest(ann),
            access_entry("Renamed the role Cutter to Editor; Upload allowed, Notes allowed, "
                         "Check out allowed"));
  EXPECT_EQ(ann.core.count("access-changed"), 3);
  EXPECT_EQ(access().roles.size(), 2u);
}

TEST_F(AccessEdits, RoleIdsGoUnchangedAndRefusalsLeaveNoTrace) {
  // Id 0 is sent as a role like any other; the stand-in has none of that number.
  Answer zero = on_ann("save_role", R"("id":0,"name":"X","perms":1)");
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.json, "\"This workspace has no such role.\"");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + ws_path("/access") + " ",
                        "PUT " + ws_path("/roles/0") + R"( {"name":"X","perms":1})"}));
  // An empty name is sent, not tested here: the service's refusal is the answer.
  Answer blank = on_ann("save_role", R"("name":"","perms":32)");
  EXPECT_EQ(blank.json, "\"A role needs a name.\"");
  EXPECT_EQ(sent(),
            std::vector<std::string>{"POST " + ws_path("/roles") + R"( {"name":"","perms":32})"});
  Answer gone = on_ann("delete_role", R"("id":5)");
  EXPECT_EQ(gone.json, "\"This workspace has no such role.\"");
  EXPECT_TRUE(activity(ann).empty());
  EXPECT_EQ(ann.core.count("access-changed"), 0);

  // Bits that are no unsigned 32-bit number never leave the PC.
  for (const char* perms : {"-1", "4294967296", "3.0"}) {
    SCOPED_TRACE(perms);
    Answer bad = on_ann("save_role", std::string(R"("name":"R","perms":)") + perms);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.json.find("invalid args `perms` for command `save_role`"), std::string::npos)
        << bad.json;
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(AccessEdits, DeleteRoleAnswersNullAndLogsNothing) {
  ASSERT_TRUE(server::post_ws_role(ann.client(), ws, "Viewer", 1));
  Answer deleted = on_ann("delete_role", R"("id":1)");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(sent(), std::vector<std::string>{"DELETE " + ws_path("/roles/1") + " "});
  EXPECT_EQ(ann.core.count("access-changed"), 1);
  EXPECT_TRUE(activity(ann).empty());
  EXPECT_TRUE(access().roles.empty());
}

TEST_F(AccessEdits, SetMemberRoleSendsTheRoleForAnyMemberTheCreatorToo) {
  ASSERT_TRUE(server::post_ws_role(ann.client(), ws, "Viewer", 1));
  for (std::int64_t user : {bob_id, ann_id}) {
    SCOPED_TRACE(user);
    Answer set = on_ann("set_member_role", "\"userId\":" + std::to_string(user) + ",\"roleId\":1");
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    EXPECT_EQ(sent(), std::vector<std::string>{
                          "PUT " + ws_path("/members/" + std::to_string(user) + "/role") +
                          R"( {"role_id":1})"});
  }
  EXPECT_EQ(ann.core.count("access-changed"), 2);
  EXPECT_TRUE(activity(ann).empty());
  ASSERT_EQ(access().members.size(), 2u);

  Answer refused =
      on_ann("set_member_role", "\"userId\":" + std::to_string(bob_id) + ",\"roleId\":9");
  EXPECT_EQ(refused.json, "\"This workspace has no such role.\"");
  EXPECT_EQ(ann.core.count("access-changed"), 2);
}

TEST_F(AccessEdits, SetOverrideSendsTheOverrideAndLogsItsPlace) {
  ASSERT_TRUE(server::post_ws_role(ann.client(), ws, "Viewer", 1));
  struct Case {
    const char* scope;
    std::optional<std::string> project;
  };
  const Case cases[] = {{"ws", std::nullopt},
                        {"library", std::nullopt},
                        {"artifacts", "artifacts"},
                        {"series:s1", "series:s1"},
                        {"project:p1", "p1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    Answer set = on_ann("set_override", "\"scope\":\"" + std::string(c.scope) +
                                            "\",\"roleId\":1,\"allow\":2,\"deny\":2");
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "GET " + ws_path("/access") + " ",
                          "PUT " + ws_path("/overrides") + " {\"scope\":\"" + c.scope +
                              R"(","role_id":1,"user_id":null,"allow":2,"deny":2})"}));
    EXPECT_EQ(newest(ann), access_entry("Changed permissions of the role Viewer on " +
                                            std::string(c.scope) + ": Download allowed",
                                        c.project));
  }
  // A person's override, with nothing allowed or taken away, is sent as such.
  Answer personal = on_ann("set_override", "\"scope\":\"ws\",\"userId\":" + std::to_string(bob_id) +
                                               R"(,"allow":0,"deny":0)");
  ASSERT_TRUE(personal.ok) << personal.json;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + ws_path("/access") + " ", "GET " + ws_path("/members") + " ",
                        "PUT " + ws_path("/overrides") +
                            R"( {"scope":"ws","role_id":null,"user_id":)" +
                            std::to_string(bob_id) + R"(,"allow":0,"deny":0})"}));
  // It changed no permission's state, so it leaves no entry.
  EXPECT_EQ(newest(ann), access_entry("Changed permissions of the role Viewer on project:p1: "
                                      "Download allowed",
                                      "p1"));
  EXPECT_EQ(ann.core.count("access-changed"), 6);
  EXPECT_EQ(access().overrides.size(), 6u);
}

// Each edit on the page leaves one entry that says what it changed; an edit that changes
// nothing leaves none.
TEST_F(AccessEdits, EachEditLeavesOneEntryNamingWhatChanged) {
  const std::string bob_arg = "\"userId\":" + std::to_string(bob_id);
  struct Edit {
    const char* command;
    std::string args;
    std::optional<std::string> entry;  // none: no new entry
    std::optional<std::string> project = std::nullopt;
  };
  const Edit edits[] = {
      {"save_role", R"("name":"New role","perms":3)", "Added the role New role with View, Download"},
      {"save_role", R"("id":1,"name":"Viewer","perms":3)", "Renamed the role New role to Viewer"},
      {"save_role", R"("id":1,"name":"Viewer","perms":1)",
       "Changed the role Viewer: Download not allowed"},
      {"save_role", R"("id":1,"name":"Viewer","perms":1)", std::nullopt},
      {"save_role", R"("name":"Nothing","perms":0)", "Added the role Nothing with nothing"},
      {"set_override", R"("scope":"project:p1","roleId":1,"allow":2,"deny":0)",
       "Changed permissions of the role Viewer on project:p1: Download allowed", "p1"},
      {"set_override", R"("scope":"project:p1","roleId":1,"allow":0,"deny":18)",
       "Changed permissions of the role Viewer on project:p1: Download not allowed, Check out "
       "not allowed",
       "p1"},
      {"set_override", R"("scope":"project:p1","roleId":1,"allow":0,"deny":16)",
       "Changed permissions of the role Viewer on project:p1: Download inherited", "p1"},
      {"set_override", bob_arg + R"(,"scope":"ws","allow":8,"deny":0)",
       "Changed permissions of bob@example.com on ws: Notes allowed"},
      {"set_override", bob_arg + R"(,"scope":"ws","allow":8,"deny":0)", std::nullopt},
  };
  std::size_t entries = 0;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(std::string(edit.command) + " " + edit.args);
    Answer done = on_ann(edit.command, edit.args);
    ASSERT_TRUE(done.ok) << done.json;
    if (edit.entry) {
      ++entries;
      EXPECT_EQ(newest(ann), access_entry(*edit.entry, edit.project));
    }
    EXPECT_EQ(activity(ann).size(), entries);
  }
}

// The service can't give the access list: the edits still go, and their entries still say what
// was edited and where, without the details.
class AccessListUnread : public AccessEdits {
 protected:
  AccessListUnread() : AccessEdits({"--fail-request", "GET /v1/workspaces/*/access 500"}) {}
};

TEST_F(AccessListUnread, EditsStillLeaveTheirEntry) {
  const std::pair<const char*, std::string> edits[] = {
      {"save_role", R"("name":"Cutter","perms":3)"},
      {"save_role", R"("id":1,"name":"Editor","perms":3)"},
      {"set_override", R"("scope":"ws","roleId":1,"allow":2,"deny":0)"},
  };
  const char* entries[] = {"Added the role Cutter with View, Download", "Changed the role Editor",
                           "Changed permissions of a role on ws"};
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE(edits[i].first + (" " + edits[i].second));
    Answer done = on_ann(edits[i].first, edits[i].second);
    ASSERT_TRUE(done.ok) << done.json;
    EXPECT_EQ(newest(ann), access_entry(entries[i]));
  }
}

TEST_F(AccessEdits, SetOverrideRefusals) {
  // Not a scope key: refused before anything is sent.
  for (const char* scope : {"project:", "Library", "deny:ws", "series:a b"}) {
    SCOPED_TRACE(scope);
    Answer bad = on_ann("set_override",
                        "\"scope\":\"" + std::string(scope) + R"(","roleId":1,"allow":1,"deny":0)");
    EXPECT_EQ(bad.json, "\"That is not a part of the workspace.\"");
    EXPECT_TRUE(sent().empty());
  }
  Answer wide = on_ann("set_override", R"("scope":"ws","roleId":1,"allow":-1,"deny":0)");
  EXPECT_NE(wide.json.find("invalid args `allow`"), std::string::npos) << wide.json;
  EXPECT_TRUE(sent().empty());
  // An override of nobody is sent all the same; the stand-in refuses it.
  Answer nobody = on_ann("set_override", R"("scope":"ws","allow":1,"deny":0)");
  EXPECT_EQ(nobody.json, "\"An override is for one role or one person.\"");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + ws_path("/access") + " ",
                        "PUT " + ws_path("/overrides") +
                            R"( {"scope":"ws","role_id":null,"user_id":null,"allow":1,"deny":0})"}));
  EXPECT_TRUE(activity(ann).empty());
  EXPECT_EQ(ann.core.count("access-changed"), 0);
}

// Bob is a member, not the owner: each edit reaches the service, which refuses it, and his PC
// logs and announces nothing.
TEST_F(AccessEdits, OnlyTheOwnerMayEdit) {
  ASSERT_TRUE(server::post_ws_role(ann.client(), ws, "Viewer", 1));
  const std::string bob_arg = "\"userId\":" + std::to_string(bob_id);
  const std::pair<const char*, std::string> edits[] = {
      {"save_role", R"("name":"Mine","perms":31)"},
      {"save_role", R"("id":1,"name":"Mine","perms":31)"},
      {"delete_role", R"("id":1)"},
      {"set_member_role", bob_arg + R"(,"roleId":1)"},
      {"set_override", bob_arg + R"(,"scope":"ws","allow":31,"deny":0)"},
      {"set_access", bob_arg + R"(,"scope":"ws","allowed":true,"label":"Everything")"},
  };
  for (const auto& [command, args] : edits) {
    SCOPED_TRACE(std::string(command) + " " + args);
    Answer refused = call(bob, command, args);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, "\"Only the workspace's owner can do that.\"");
    EXPECT_FALSE(sent().empty());
  }
  EXPECT_TRUE(activity(bob).empty());
  EXPECT_EQ(bob.core.count("access-changed"), 0);
  server::AccessList after = access();
  ASSERT_EQ(after.roles.size(), 1u);
  EXPECT_EQ(after.roles[0].name, "Viewer");
  EXPECT_TRUE(after.members.empty());
  EXPECT_TRUE(after.overrides.empty());
  EXPECT_TRUE(after.grants.empty());
}

const std::string S = "series:s", A = "project:a", B = "project:b";
std::string deny(const std::string& key) { return "deny:" + key; }

// What a tick or an untick sends, one change at a time, starting from Bob's entries.
TEST_F(AccessEdits, SetAccessSendsTheChangesInOrder) {
  add_structure();
  ASSERT_FALSE(HasFatalFailure());
  struct Change {
    std::string entry;
    bool allowed;
  };
  struct Case {
    std::vector<std::string> grants;
    std::string scope;
    bool allowed;
    std::vector<Change> changes;
    std::vector<std::string> after;
    std::optional<std::string> project;
  };
  const Case cases[] = {
      {{"ws"}, A, true, {}, {"ws"}, "a"},
      {{S, deny(A)}, A, true, {{deny(A), false}}, {S}, "a"},
      {{"ws"}, A, false, {{deny(A), true}}, {"ws", deny(A)}, "a"},
      {{A}, A, false, {{A, false}}, {}, "a"},
      {{"ws", A, deny(B)},
       S,
       false,
       {{A, false}, {deny(B), false}, {deny(S), true}},
       {"ws", deny(S)},
       S},
      {{deny("library"), deny(A)},
       "ws",
       true,
       {{deny("library"), false}, {deny(A), false}, {"ws", true}},
       {"ws"},
       std::nullopt},
      {{"ws", "library"}, "ws", false, {{"library", false}, {"ws", false}}, {}, std::nullopt},
  };
  int events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope + (c.allowed ? " ticked" : " unticked"));
    for (const std::string& entry : bobs_grants()) {
      ASSERT_TRUE(server::put_grant(ann.client(), ws, server::UserId{bob_id}, entry, false));
    }
    for (const std::string& entry : c.grants) {
      ASSERT_TRUE(server::put_grant(ann.client(), ws, server::UserId{bob_id}, entry, true));
    }
    Answer set = on_ann("set_access", set_access_args(bob_id, c.scope, c.allowed, "Ep 12"));
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    // The grants and documents are read afresh, then the changes go, then the members are read.
    std::vector<std::string> expected = {"GET " + ws_path("/access") + " ",
                                         "GET " + ws_path("/docs") + " "};
    for (const Change& change : c.changes)
      expected.push_back(grant_put(change.entry, change.allowed));
    expected.push_back("GET " + ws_path("/members") + " ");
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(bobs_grants(), c.after);
    // Logged and announced even when nothing had to change.
    EXPECT_EQ(newest(ann), access_entry((c.allowed ? "Allowed" : "Stopped allowing") +
                                            std::string(" bob@example.com on Ep 12"),
                                        c.project));
    EXPECT_EQ(ann.core.count("access-changed"), ++events);
  }
}

TEST_F(AccessEdits, SetAccessRefusesWhatIsNoScopeAndNamesNobodyItCannotFind) {
  for (const char* scope : {"series:", "Project:a", "deny:ws", ""}) {
    SCOPED_TRACE(scope);
    Answer bad = on_ann("set_access", set_access_args(bob_id, scope, true, "x"));
    EXPECT_EQ(bad.json, "\"That is not a part of the workspace.\"");
    EXPECT_TRUE(sent().empty());
  }
  EXPECT_TRUE(activity(ann).empty());

  // Someone who is no member: with nothing to change, only the name in the entry is missing.
  const std::int64_t stranger = bob_id + 100;
  Answer none = on_ann("set_access", set_access_args(stranger, "library", false, "Library"));
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(newest(ann), access_entry("Stopped allowing  on Library"));
  // With a change to make, the change is sent and the service's refusal is the answer.
  Answer refused = on_ann("set_access", set_access_args(stranger, "library", true, "Library"));
  EXPECT_EQ(refused.json, "\"That person isn't a member of this workspace.\"");
  EXPECT_EQ(sent().size(), 3u);  // the access list, the documents and the one change
  EXPECT_EQ(activity(ann).size(), 1u);
  EXPECT_EQ(ann.core.count("access-changed"), 1);
}

// Every grant request waits until the test lets it go, so the session can end between two of
// them.
class HeldGrants : public AccessEdits {
 protected:
  HeldGrants() : AccessEdits({"--hold-path", "/v1/workspaces/1/access/grants"}) {}
  void SetUp() override {
    AccessEdits::SetUp();
    ASSERT_EQ(ws.value, 1) << "the held path names the first workspace";
  }
  // Lets the next grant request go once it waits.
  void release_next() {
    ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 1; }));
    ASSERT_EQ(service.release_held(), 1);
  }
  void put_grant(const std::string& entry) {
    auto put = std::async(std::launch::async, [&] {
      return server::put_grant(ann.client(), ws, server::UserId{bob_id}, entry, true);
    });
    release_next();
    ASSERT_TRUE(put.get());
  }
};

TEST_F(HeldGrants, AFailureStopsTheChangesStillToGo) {
  add_structure();
  for (const std::string& entry : {std::string("ws"), A, deny(B)}) put_grant(entry);
  ASSERT_FALSE(HasFatalFailure());

  // Unticking the series takes three changes; the session ends while the second waits.
  auto answer = std::async(std::launch::async, [&] {
    return on_ann("set_access", set_access_args(bob_id, S, false, "Season 1"));
  });
  release_next();
  ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 1; }));
  ASSERT_TRUE(server::auth_logout(ann.client()));
  ASSERT_EQ(service.release_held(), 1);
  Answer failed = answer.get();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"You were signed out. Please sign in again.\"");

  std::vector<std::string> from_the_pc = sent();
  std::erase_if(from_the_pc, [](const std::string& line) {
    return line.starts_with("POST /v1/auth/logout");  // the test's own
  });
  EXPECT_EQ(from_the_pc, (std::vector<std::string>{
                             "GET " + ws_path("/access") + " ", "GET " + ws_path("/docs") + " ",
                             grant_put(A, false), grant_put(deny(B), false)}));
  // The first change stays; the third was never sent.
  EXPECT_EQ(bobs_grants(), (std::vector<std::string>{"ws", deny(B)}));
  EXPECT_TRUE(activity(ann).empty());
  EXPECT_EQ(ann.core.count("access-changed"), 0);
  EXPECT_FALSE(ann.core.setting("session_token").has_value());
}

}  // namespace
}  // namespace montaro::commands
