// Every endpoint call as it goes on the wire: method, target and body bytes, and how replies
// without a usable body are treated.

#include <gtest/gtest.h>

#include <functional>

#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::server {
namespace {

using test::HttpFixture;
using test::ScriptedReply;

using Invoke = std::function<base::Status(const ApiClient&)>;

// The calls return many different `Result<T>` types, while `Invoke` needs one signature, so this
// drops the value and keeps only success or failure. The error is moved over whole, which lets the
// tests below still check its code and text.
template <class T>
base::Status status_of(base::Result<T> result) {
  if (!result) return base::fail(std::move(result).error());
  return {};
}

// One row of the wire table: `call` is run against a local server that answers with `reply`, and
// the request that arrives is compared with `method`, `target` and `body`. The reply must be good
// enough for the call to succeed, since the exact-wire test asserts success before it looks at the
// request.
struct WireCase {
  const char* name;
  Invoke call;
  const char* method;
  const char* target;
  std::optional<std::string> body;  // none: no body at all
  // The default suits calls that return a plain `Status`; a call that reads a record needs its
  // required fields here, or an array where it reads a list.
  std::string reply = "{}";
};

// Used by most workspace rows, which is why their targets contain 12. Rows that pass another id,
// such as 42 or -4, show that the number in the path follows the argument.
const WorkspaceId ws{12};
// Replies shared by several rows. Their values need not match what the row sent, because the table
// only checks the request and whether the reply could be read.
const std::string k_workspace = R"({"id":12,"name":"e1:1:x","role":"owner"})";
const std::string k_role = R"({"id":3,"name":"Cutter","perms":31})";
const std::string k_invite = R"({"code":"C0DE","expires_at":99})";
const std::string k_user = R"({"id":7,"email":"ann@example.com"})";

// The table behind three tests: the first uses every column, the other two take only `name` and
// `call` and script their own replies. A row added here is therefore also checked against
// unreadable replies and a bare 404, so its call must fail on both.
std::vector<WireCase> wire_cases() {
  // The two overrides mirror each other: one names a person and no role, the other a role and no
  // person. Each absent side must appear in the body as null, not be left out.
  Override person{"project:p1", std::nullopt, UserId{7}, 5, 2};
  // 4294967295 is the largest 32-bit unsigned value. It must reach the JSON as that number, so a
  // conversion to a signed 32-bit type on the way, which would give -1, fails the row.
  Override role{"ws", RoleId{3}, std::nullopt, 4294967295u, 0};
  return {
      {"get_health", [](auto& c) { return status_of(get_health(c)); }, "GET", "/v1/health",
       std::nullopt, R"({"ok":false,"api_version":0})"},
      {"auth_start", [](auto& c) { return status_of(auth_start(c, "a@x")); }, "POST",
       "/v1/auth/start", R"({"email":"a@x"})", R"({"expires_in_secs":600})"},
      {"auth_verify",
       [](auto& c) {
         // The last field is absent, and the expected body has no key for it. This differs from
         // the overrides and the profile, where an absent value is written as null.
         return status_of(auth_verify(c, VerifyBody{"a@x", "123", "PC", "ab", std::nullopt}));
       },
       "POST", "/v1/auth/verify",
       R"({"email":"a@x","code":"123","device_name":"PC","endpoint_id":"ab"})",
       R"({"token":"t","user":{"id":1,"email":"a@x"},"device_id":2})"},
      {"auth_logout", [](auto& c) { return auth_logout(c); }, "POST", "/v1/auth/logout",
       std::nullopt},
      {"get_me", [](auto& c) { return status_of(get_me(c)); }, "GET", "/v1/me", std::nullopt,
       R"({"user":{"id":1,"email":"a@x"},"device_id":2,"devices":[]})"},
      {"get_my_keys", [](auto& c) { return status_of(get_my_keys(c)); }, "GET", "/v1/me/keys",
       std::nullopt, R"({"public_key":null,"recovery":null,"my_copy":null,"devices":[]})"},
      {"get_workspaces", [](auto& c) { return status_of(get_workspaces(c)); }, "GET",
       "/v1/workspaces", std::nullopt, "[]"},
      {"post_workspace", [](auto& c) { return status_of(post_workspace(c, "Workspace")); },
       "POST", "/v1/workspaces", R"({"name":"Workspace"})", k_workspace},
      {"get_members", [](auto& c) { return status_of(get_members(c, ws)); }, "GET",
       "/v1/workspaces/12/members", std::nullopt, "[]"},
      {"put_workspace", [](auto& c) { return status_of(put_workspace(c, ws, "e1:1:abc")); }, "PUT",
       "/v1/workspaces/12", R"({"name":"e1:1:abc"})", k_workspace},
      {"delete_ws", [](auto& c) { return delete_ws(c, WorkspaceId{-4}); }, "DELETE",
       "/v1/workspaces/-4", std::nullopt},
      {"delete_ws_member", [](auto& c) { return delete_ws_member(c, ws, UserId{7}); }, "DELETE",
       "/v1/workspaces/12/members/7", std::nullopt},
      {"put_member_role", [](auto& c) { return put_member_role(c, ws, UserId{7}, RoleId{3}); },
       "PUT", "/v1/workspaces/12/members/7/role", R"({"role_id":3})"},
      {"post_ws_role", [](auto& c) { return status_of(post_ws_role(c, ws, "Cutter", 31)); }, "POST",
       "/v1/workspaces/12/roles", R"({"name":"Cutter","perms":31})", k_role},
      {"put_ws_role",
       [](auto& c) { return status_of(put_ws_role(c, ws, RoleId{3}, "Cutter", 4294967295u)); },
       "PUT", "/v1/workspaces/12/roles/3", R"({"name":"Cutter","perms":4294967295})", k_role},
      {"delete_ws_role", [](auto& c) { return delete_ws_role(c, ws, RoleId{3}); }, "DELETE",
       "/v1/workspaces/12/roles/3", std::nullopt},
      {"get_access", [](auto& c) { return status_of(get_access(c, ws)); }, "GET",
       "/v1/workspaces/12/access", std::nullopt, R"({"grants":[],"parents":[]})"},
      {"put_grant", [](auto& c) { return put_grant(c, ws, UserId{7}, "series:s1", true); }, "PUT",
       "/v1/workspaces/12/access/grants", R"({"user_id":7,"scope":"series:s1","allowed":true})"},
      {"put_grant off", [](auto& c) { return put_grant(c, ws, UserId{7}, "ws", false); }, "PUT",
       "/v1/workspaces/12/access/grants", R"({"user_id":7,"scope":"ws","allowed":false})"},
      {"put_scope_parent",
       [](auto& c) { return put_scope_parent(c, ws, "project:p1", std::string("series:s1")); },
       "PUT", "/v1/workspaces/12/access/parents", R"({"scope":"project:p1","parent":"series:s1"})"},
      {"put_scope_parent none",
       [](auto& c) { return put_scope_parent(c, ws, "project:p1", std::nullopt); }, "PUT",
       "/v1/workspaces/12/access/parents", R"({"scope":"project:p1","parent":null})"},
      {"put_override person", [person](auto& c) { return put_override(c, ws, person); }, "PUT",
       "/v1/workspaces/12/overrides",
       R"({"scope":"project:p1","role_id":null,"user_id":7,"allow":5,"deny":2})"},
      {"put_override role", [role](auto& c) { return put_override(c, ws, role); }, "PUT",
       "/v1/workspaces/12/overrides",
       R"({"scope":"ws","role_id":3,"user_id":null,"allow":4294967295,"deny":0})"},

      {"put_my_keys",
       [](auto& c) {
         // The fields are given by position, in the order of the expected body. A false `reset` is
         // still sent explicitly.
         return put_my_keys(c, MyKeysUpload{"pk", "rec", "copy", false});
       },
       "PUT", "/v1/me/keys",
       R"({"public_key":"pk","recovery":"rec","my_copy":"copy","reset":false})"},
      {"put_recovery_backup", [](auto& c) { return put_recovery_backup(c, "r1.x"); }, "PUT",
       "/v1/me/keys/recovery", R"({"body":"r1.x"})"},
      {"get_workspace_keys",
       [](auto& c) { return status_of(get_workspace_keys(c, WorkspaceId{42})); }, "GET",
       "/v1/workspaces/42/keys", std::nullopt, R"({"epoch":0,"mine":[]})"},
      {"put_workspace_keys",
       [](auto& c) {
         // Each copy becomes a two-element array, not an object, so {7, "s7"} is sent as [7,"s7"].
         // The second copy covers a negative id and a text containing a quotation mark, which must
         // arrive escaped as \" inside the JSON string.
         return put_workspace_keys(c, ws, WsKeysUpload{2, {{7, "s7"}, {-1, "s\"q"}}, true});
       },
       "PUT", "/v1/workspaces/12/keys",
       R"({"epoch":2,"copies":[[7,"s7"],[-1,"s\"q"]],"make_current":true})"},
      {"put_workspace_keys none",
       [](auto& c) {
         // With no copies the key stays in the body as an empty array.
         return put_workspace_keys(c, ws, WsKeysUpload{1, {}, false});
       },
       "PUT", "/v1/workspaces/12/keys", R"({"epoch":1,"copies":[],"make_current":false})"},
      {"put_key_join", [](auto& c) { return put_key_join(c, ws, "p.1"); }, "PUT",
       "/v1/workspaces/12/keys/join", R"({"proof":"p.1"})"},
      {"post_invite", [](auto& c) { return status_of(post_invite(c, ws, {}, std::nullopt)); },
       "POST", "/v1/workspaces/12/invites", R"({"scopes":[],"role_id":null})", k_invite},
      {"post_invite role",
       [](auto& c) {
         // The scopes must keep the order in which they were given, because the body is compared
         // as bytes.
         return status_of(post_invite(c, ws, {"ws", "series:s"}, RoleId{3}));
       },
       "POST", "/v1/workspaces/12/invites", R"({"scopes":["ws","series:s"],"role_id":3})",
       k_invite},
      {"post_email_invite",
       [](auto& c) {
         return status_of(post_email_invite(c, ws, " \t\nBo b@example.com\u3000\r\n", {"library"},
                                            std::nullopt, "17.abc"));
       },
       "POST", "/v1/workspaces/12/invites",
       R"({"scopes":["library"],"role_id":null,"email":"Bo b@example.com","proof":"17.abc"})",
       k_invite},
      {"post_email_invite without proof",
       [](auto& c) {
         // Here the two optional arguments swap places: the role is present, so `role_id` is 4,
         // and the missing proof removes its key altogether. The row above has no role and sends
         // null for it.
         return status_of(post_email_invite(c, ws, "bo@example.com", {}, RoleId{4}, std::nullopt));
       },
       "POST", "/v1/workspaces/12/invites",
       R"({"scopes":[],"role_id":4,"email":"bo@example.com"})", k_invite},
      {"get_my_invites", [](auto& c) { return status_of(get_my_invites(c)); }, "GET",
       "/v1/me/invites", std::nullopt, "[]"},
      {"post_invite_accept", [](auto& c) { return status_of(post_invite_accept(c, "a/b c:d")); },
       "POST", "/v1/me/invites/a%2Fb%20c:d/accept", std::nullopt, k_workspace},
      {"post_invite_decline", [](auto& c) { return post_invite_decline(c, "i-1.x_~"); }, "POST",
       "/v1/me/invites/i-1.x_~/decline", std::nullopt},
      {"get_sent_invites", [](auto& c) { return status_of(get_sent_invites(c, ws)); }, "GET",
       "/v1/workspaces/12/invites/sent", std::nullopt, "[]"},
      {"delete_sent_invite", [](auto& c) { return delete_sent_invite(c, ws, "?#%"); }, "DELETE",
       "/v1/workspaces/12/invites/sent/%3F%23%25", std::nullopt},
      {"post_code_accept", [](auto& c) { return status_of(post_code_accept(c, "AB\xC3\xA9")); },
       "POST", "/v1/invites/AB%C3%A9/accept", std::nullopt, k_workspace},

      {"get_delete_preview", [](auto& c) { return status_of(get_delete_preview(c)); }, "GET",
       "/v1/me/delete", std::nullopt, R"({"workspaces":[]})"},
      {"post_delete_me",
       [](auto& c) { return status_of(post_delete_me(c, "123456", std::nullopt)); }, "POST",
       "/v1/me/delete", R"({"code":"123456"})", R"({"workspaces":0,"notes_kept":0})"},
      {"post_delete_me totp",
       [](auto& c) { return status_of(post_delete_me(c, "123456", std::string("654321"))); },
       "POST", "/v1/me/delete", R"({"code":"123456","totp":"654321"})",
       R"({"workspaces":1,"notes_kept":2})"},
      {"put_device_key", [](auto& c) { return put_device_key(c, DeviceId{42}, "dk"); }, "PUT",
       "/v1/me/devices/42/key", R"({"public_key":"dk"})"},
      {"put_device_copy", [](auto& c) { return put_device_copy(c, DeviceId{42}, "e1:c"); }, "PUT",
       "/v1/me/devices/42/copy", R"({"body":"e1:c"})"},
      {"post_device_signout", [](auto& c) { return post_device_signout(c, DeviceId{42}); }, "POST",
       "/v1/me/devices/42/signout", std::nullopt},
      {"get_relays", [](auto& c) { return status_of(get_relays(c)); }, "GET", "/v1/relays",
       std::nullopt, R"({"urls":[]})"},
      {"get_people", [](auto& c) { return status_of(get_people(c)); }, "GET", "/v1/people",
       std::nullopt, "[]"},
      {"get_avatar", [](auto& c) { return status_of(get_avatar(c, UserId{7})); }, "GET",
       "/v1/users/7/avatar", std::nullopt, R"({"mime":"image/png","data":"AA=="})"},
      {"put_profile none",
       [](auto& c) { return status_of(put_profile(c, std::nullopt, std::nullopt, false)); }, "PUT",
       "/v1/me/profile", R"({"name":null,"avatar":null,"clear_avatar":false})", k_user},
      {"put_profile all",
       [](auto& c) {
         // A new picture and `clear_avatar` are passed on independently: setting both sends both,
         // with neither suppressing the other.
         return status_of(put_profile(c, std::string("Ann"), std::string("data:x"), true));
       },
       "PUT", "/v1/me/profile", R"({"name":"Ann","avatar":"data:x","clear_avatar":true})", k_user},
  };
}

TEST(Calls, GoOnTheWireExactlyAsTheServiceExpects) {
  for (const WireCase& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the request list down to this row's own request and leaves
    // no scripted reply over for the next one.
    HttpFixture server;
    server.push(ScriptedReply::with(200, c.reply));
    ApiClient client{server.url(), std::string("tok"), build_http_client()};
    auto done = c.call(client);
    // A failed ASSERT leaves the whole test function, so rows after the first failing call are not
    // run. The EXPECT checks further down report a mismatch and carry on.
    ASSERT_TRUE(done) << done.error().full_text();
    auto requests = server.requests();
    // Exactly one request means that the call neither repeats itself nor asks another endpoint
    // first. It also guards the access to the first element below.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    // The token given to the client goes out with each row, including health and the sign-in
    // calls, which can also be made without a session.
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    // A row without a body expects no content type either, so an empty JSON object sent in place
    // of no body would fail on both checks.
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    }
  }
}

TEST(Calls, FailOnAnEmptyOrUnreadableSuccessReply) {
  for (const WireCase& c : wire_cases()) {
    // Three kinds of unusable content under a 200: nothing at all, JSON that breaks off inside a
    // string, and a web page. Status 200 alone must not count as success.
    for (const char* reply : {"", "{\"", "<html>"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + reply);
      HttpFixture server;
      server.push(ScriptedReply::with(200, reply));
      ApiClient client{server.url(), std::string("tok"), build_http_client()};
      // This holds for the calls returning a plain `Status` as well: `auth_logout` ignores what
      // the reply says, yet still fails when it is empty. The `{}` that the table scripts for it
      // is enough.
      EXPECT_FALSE(c.call(client));
    }
  }
}

TEST(Calls, KeepAnAnswered404Recognisable) {
  for (const WireCase& c : wire_cases()) {
    SCOPED_TRACE(c.name);
    HttpFixture server;
    // The empty body matters: with no error record from the service to read, the status alone has
    // to lead to `no_endpoint`.
    server.push(ScriptedReply::with(404, ""));
    ApiClient client{server.url(), std::string("tok"), build_http_client()};
    auto done = c.call(client);
    ASSERT_FALSE(done);
    // The code is compared, not the wording, so callers can recognise the case without searching
    // the message.
    EXPECT_EQ(done.error().code(), make_error_code(RequestError::no_endpoint))
        << done.error().full_text();
  }
}

// A service from before workspace deletion answers a bare 404 or 405; the service's own error
// body, whatever its words, is no missing endpoint.
TEST(Calls, DeletingAWorkspaceTellsAMissingEndpointByItsStatus) {
  // `text` is the complete message the error must show, and `code` the category it must carry. A
  // row with `{}` expects a default `std::error_code`, meaning that the error has a message but no
  // code.
  struct Case {
    int status;
    std::string body;
    std::string text;
    std::error_code code;
  };
  // The JSON rows set the words against the status. The 400 row quotes the exact sentence of a
  // bare 404 and must still carry no code, and the 405 row with a JSON message must show that
  // message instead of the status sentence. An HTML body counts as no error record, so that 405 is
  // treated like the empty one.
  for (const Case& c : {
           Case{404, "", "The server answered 404 Not Found.", RequestError::no_endpoint},
           Case{405, "", "The server answered 405 Method Not Allowed.", RequestError::no_endpoint},
           Case{405, "<html>Not allowed</html>", "The server answered 405 Method Not Allowed.",
                RequestError::no_endpoint},
           Case{405, R"({"code":"locked","message":"It answered 405 before"})",
                "It answered 405 before", {}},
           Case{400, R"({"code":"gone","message":"The server answered 404 Not Found."})",
                "The server answered 404 Not Found.", {}},
           Case{500, "", "The server answered 500 Internal Server Error.", RequestError::server_error},
       }) {
    SCOPED_TRACE(c.status);
    HttpFixture server;
    server.push(ScriptedReply::with(c.status, c.body));
    ApiClient client{server.url(), std::string("tok"), build_http_client()};
    auto done = delete_ws(client, ws);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full_text(), c.text);
    EXPECT_EQ(done.error().code(), c.code);
  }
}

TEST(Calls, RefuseIdsThatWouldLeaveTheirSegmentWithoutARequest) {
  // One server serves all ids, with no reply scripted, because none of the calls below may reach
  // it.
  HttpFixture server;
  ApiClient client{server.url(), std::string("tok"), build_http_client()};
  for (std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(post_invite_accept(client, id));
    EXPECT_FALSE(post_invite_decline(client, id));
    // The workspace id is valid here, so the refusal can only come from the invitation id.
    EXPECT_FALSE(delete_sent_invite(client, ws, id));
    EXPECT_FALSE(post_code_accept(client, id));
  }
  // A failed result alone could also come from a request that went wrong; the empty list shows
  // that the ids were refused before anything was sent.
  EXPECT_TRUE(server.requests().empty());
  // Dots inside an id are ordinary characters.
  EXPECT_EQ(id_path_segment("...").value(), "...");
  // A colon is kept as it is, so a scope-like id passes through unchanged.
  EXPECT_EQ(id_path_segment("series:a.b").value(), "series:a.b");
}

// One server and one client serve the whole test. Each reply is pushed just before the call that
// reads it, and this pairing has to be kept when a step is added.
TEST(Calls, ReadTheRecordsTheyAnswer) {
  HttpFixture server;
  ApiClient client{server.url(), std::string("tok"), build_http_client()};

  server.push(ScriptedReply::with(
      200, R"({"epoch":3,"mine":[[1,"a"],[3,"c"]],"members":[{"role":"editor","user_id":9,)"
           R"("email":"b@x","epochs":[3],"public_key":null,"proof":null,"invite_proof":null}]})"));
  auto keys = get_workspace_keys(client, ws);
  ASSERT_TRUE(keys) << keys.error().full_text();
  EXPECT_EQ(keys->epoch, 3);
  // The pairs [1,"a"] and [3,"c"] are read in order as epoch and key. The gap at epoch 2 is left
  // as it is.
  EXPECT_EQ(keys->mine, (std::vector<SealedEpochKey>{{1, "a"}, {3, "c"}}));
  ASSERT_EQ(keys->members.size(), 1u);
  // The member in the reply has no `email_invite` key, which reads as false instead of failing.
  // The null `public_key` becomes an absent value.
  EXPECT_FALSE(keys->members[0].email_invite);
  EXPECT_EQ(keys->members[0].public_key, std::nullopt);

  // A copy that is not a two-element [integer, text] list fails the whole reply.
  for (const char* mine :
       {R"([[1]])", R"([[1,"a","b"]])", R"([{"epoch":1,"key":"a"}])", R"([["1","a"]])"}) {
    // Only `mine` is wrong in these replies. Leaving out `members` is no reason to fail, as the
    // wire table's reply for this call has none either and is accepted.
    server.push(ScriptedReply::with(200, std::string(R"({"epoch":1,"mine":)") + mine + "}"));
    EXPECT_FALSE(get_workspace_keys(client, ws)) << mine;
  }

  // The reply leaves out the owner and the roles, which then read as id 0 and an empty list.
  // `parents` has no such default: the next reply omits it and the call fails.
  server.push(ScriptedReply::with(200, R"({"grants":[{"user_id":7,"scope":"ws"}],"parents":[]})"));
  auto access = get_access(client, ws);
  ASSERT_TRUE(access) << access.error().full_text();
  EXPECT_EQ(access->owner_id, UserId{0});
  EXPECT_TRUE(access->roles.empty());
  server.push(ScriptedReply::with(200, R"({"grants":[]})"));
  EXPECT_FALSE(get_access(client, ws));

  // Ids of invitations are texts; a number is refused.
  server.push(
      ScriptedReply::with(200, R"([{"id":5,"email":"b@x","expires_at":1,"registered":false}])"));
  EXPECT_FALSE(get_sent_invites(client, ws));
  server.push(ScriptedReply::with(
      200, R"([{"id":"i1","workspace_id":12,"from":{"id":1,"email":"a@x"},"expires_at":1}])"));
  auto pending = get_my_invites(client);
  ASSERT_TRUE(pending) << pending.error().full_text();
  // The sender is a nested user record, and its address must survive the reading of the outer
  // list.
  EXPECT_EQ(pending->at(0).from.email, "a@x");
}

}  // namespace
}  // namespace montaro::server
