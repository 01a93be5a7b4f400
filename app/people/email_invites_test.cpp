// Invitations by e-mail between whole application cores on the stand-in service, and the exact
// requests the commands make against a scripted one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/commands/testing/upkeep_pc.hpp"
#include "app/core/session.hpp"
#include "app/key_material/primitives.hpp"
#include "app/people/email_invites.hpp"
#include "app/server/calls.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::people {
namespace {

using commands::testing::UpkeepPc;
using std::chrono::seconds;
using test::Answer;
using test::RecordedRequest;
using test::ScriptedReply;

using test::jq;

// The text of the first `"key":"…"` in a reply.
std::string text_of(const std::string& reply, const std::string& key) {
  // For the key "id" the marker is "id":" with its opening quote, so it matches text values only
  // and passes over numeric ids.
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = reply.find(marker);
  // A missing key gives the empty text, which a caller has to check for itself.
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  // Reads up to the next quote, which suits ids because they hold no escaped quotes.
  return reply.substr(start, reply.find('"', start) - start);
}

// Asks repeatedly, because the name changes only when background upkeep has run. The quoted name
// has to match whole: Film doesn't match "Film 2".
bool lists_name(UpkeepPc& pc, const std::string& name) {
  return test::wait_for([&] {
    return pc.core.call("list_workspaces").json.find("\"name\":" + jq(name)) != std::string::npos;
  });
}

// Runs whole PCs against one shared service, so that what one account does can be looked for in
// another account's lists.
class EmailInvitesOnTheStandIn : public ::testing::Test {
 protected:
  EmailInvitesOnTheStandIn() : service(service_dir / "data") {}

  // Signed in, with the account's key made by the PC's first upkeep round.
  void ready(UpkeepPc& pc, const std::string& email) {
    // A failed ASSERT only leaves this function, so the tests wrap each call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    pc.sign_in(service, email);
    pc.start_upkeep();
    ASSERT_TRUE(pc.status_shows(R"("state":"ready")")) << pc.core.call("e2e_status").json;
    ASSERT_TRUE(pc.upkeep_waits());
  }
  // Gives the new workspace's id, or 0 when the reply has none.
  std::int64_t create(UpkeepPc& pc, const std::string& name) {
    Answer made = pc.core.call("create_workspace", "{\"name\":" + jq(name) + "}");
    EXPECT_TRUE(made.ok) << made.json;
    const std::size_t at = made.json.find("\"id\":");
    // The marker "id": is five characters long, and stoll stops at the first character that is no
    // digit, so {"id":12,"name":… gives 12.
    return at == std::string::npos ? 0 : std::stoll(made.json.substr(at + 5));
  }
  // Offers the whole workspace and leaves out roleId, which is why the replies show a null role.
  Answer invite(UpkeepPc& pc, std::int64_t ws, const std::string& email) {
    return pc.core.call("invite_by_email", "{\"workspace\":" + std::to_string(ws) +
                                               ",\"email\":" + jq(email) + ",\"scopes\":[\"ws\"]}");
  }
  std::string ws_args(std::int64_t ws) { return "{\"workspace\":" + std::to_string(ws) + "}"; }

  // Declared before the service, whose constructor uses this path; the directory is therefore also
  // removed after the service has ended.
  test::TempDir service_dir;
  test::StandInService service;
};

TEST_F(EmailInvitesOnTheStandIn, InvitedByEmailAcceptedDeclinedAndCancelledOnlyByTheRightPeople) {
  // Ann owns the workspaces, Bob is invited, and Cy stands for somebody the invitations are not
  // meant for.
  UpkeepPc ann(service), bob(service), cy(service);
  ASSERT_NO_FATAL_FAILURE(ready(ann, "ann@example.com"));
  ASSERT_NO_FATAL_FAILURE(ready(bob, "bob@example.com"));
  ASSERT_NO_FATAL_FAILURE(ready(cy, "cy@example.com"));
  const std::int64_t film = create(ann, "Film");
  // Creating wakes Ann's round; let it end now, so no round of hers comes after Bob accepts.
  ann.timers.advance(seconds(30));
  // Waiting here makes sure that the round has really ended before the events are counted and Bob
  // is invited.
  ASSERT_TRUE(ann.upkeep_waits());

  // Ann invites Bob by his address as typed; the invitation carries her proof.
  const int ann_events = ann.core.count("access-changed");
  // Later checks compare with these counts, so events from signing in or creating a workspace
  // don't disturb them.
  const int bob_events = bob.core.count("access-changed");
  const int cy_events = cy.core.count("access-changed");
  Answer sent = invite(ann, film, "  Bob@Example.com ");
  ASSERT_TRUE(sent.ok) << sent.json;
  // "registered" is true because Bob already has an account on this service.
  EXPECT_NE(sent.json.find(R"("scopes":["ws"],"role_id":null,"registered":true})"),
            std::string::npos)
      << sent.json;
  EXPECT_EQ(ann.core.count("access-changed"), ann_events + 1);
  Answer listed_sent = ann.core.call("sent_invites", ws_args(film));
  ASSERT_TRUE(listed_sent.ok) << listed_sent.json;
  const std::string id = text_of(listed_sent.json, "id");
  // The list shows the address trimmed and in lower case, not as Ann typed it.
  EXPECT_NE(listed_sent.json.find(R"("email":"bob@example.com")"), std::string::npos);

  // Bob sees it, from Ann, for the workspace; the id as the page may hand it back still works.
  Answer mine = bob.core.call("my_invites");
  ASSERT_TRUE(mine.ok) << mine.json;
  // The id in Bob's list has to be the one in Ann's, since either side uses it to name the same
  // invitation.
  EXPECT_TRUE(mine.json.starts_with(
      "[{\"id\":" + jq(id) + ",\"workspace_id\":" + std::to_string(film) + ",\"from\":{\"id\":"))
      << mine.json;
  EXPECT_NE(mine.json.find(R"("email":"ann@example.com")"), std::string::npos);
  // The added space and dash are dropped by hex_digits_only before the request is made.
  Answer accepted = bob.core.call("accept_email_invite", "{\"id\":" + jq(" " + id + "-") + "}");
  ASSERT_TRUE(accepted.ok) << accepted.json;
  EXPECT_TRUE(accepted.json.starts_with("{\"id\":" + std::to_string(film) + ",\"name\":\"e1:"))
      << "the name comes back as the service holds it: " << accepted.json;
  EXPECT_EQ(bob.core.count("access-changed"), bob_events + 1);
  // Accepting uses the invitation up, so it leaves Bob's list and the workspace's list alike.
  EXPECT_EQ(bob.core.call("my_invites").json, "[]");
  EXPECT_EQ(ann.core.call("sent_invites", ws_args(film)).json, "[]");

  // Bob's round, woken by the acceptance, finds no key for him yet.
  ASSERT_TRUE(bob.upkeep_waits());
  // Bob is a member by now but can't read the encrypted name, so the list shows this text in its
  // place.
  EXPECT_TRUE(lists_name(bob, "Locked workspace")) << bob.core.call("list_workspaces").json;

  // Ann's next round hands Bob the key without anyone acting; Bob's next round takes it.
  ASSERT_TRUE(ann.upkeep_waits());
  // The order matters: Ann's round has to finish before Bob's timer moves on, or his round would
  // look for a key that isn't there yet.
  ann.timers.advance(seconds(30));
  ASSERT_TRUE(ann.upkeep_waits());
  ASSERT_TRUE(bob.upkeep_waits());
  bob.timers.advance(seconds(30));
  // The real name shows that Bob's PC has taken the key and can read what the service holds
  // encrypted.
  EXPECT_TRUE(lists_name(bob, "Film")) << bob.core.call("list_workspaces").json;

  // A second invitation, declined, is gone from both lists.
  const std::int64_t cut = create(ann, "Cut");
  ASSERT_TRUE(invite(ann, cut, "bob@example.com").ok);
  // The sender's id inside "from" is a number, so the first quoted "id" is the invitation's.
  const std::string second = text_of(bob.core.call("my_invites").json, "id");
  ASSERT_FALSE(second.empty());
  Answer declined = bob.core.call("decline_email_invite", "{\"id\":" + jq(second) + "}");
  EXPECT_TRUE(declined.ok) << declined.json;
  // A command that returns commands::Done answers with null.
  EXPECT_EQ(declined.json, "null");
  EXPECT_EQ(bob.core.count("access-changed"), bob_events + 1) << "declining emits nothing";
  EXPECT_EQ(bob.core.call("my_invites").json, "[]");
  EXPECT_EQ(ann.core.call("sent_invites", ws_args(cut)).json, "[]");

  // Cy, a member who did not send the invitation, can't take it back; Ann can.
  auto code = server::post_invite(server::session_client(*ann.core.t.state),
                                  server::WorkspaceId(film), {"ws"}, std::nullopt);
  ASSERT_TRUE(code);
  // Cy joins by code through direct service calls, not through commands, so his core emits nothing
  // and cy_events stays a valid starting point.
  ASSERT_TRUE(server::post_code_accept(server::session_client(*cy.core.t.state), code->code));
  ASSERT_TRUE(invite(ann, film, "dan@example.com").ok);
  // Bob's invitation to this workspace has been used up, so the first id listed is Dan's.
  const std::string dans = text_of(ann.core.call("sent_invites", ws_args(film)).json, "id");
  const std::string cancel_args =
      "{\"workspace\":" + std::to_string(film) + ",\"id\":" + jq(dans) + "}";
  Answer refused = cy.core.call("cancel_invite", cancel_args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, jq("Only the inviter or the workspace's owner can do that."));
  // The refused command returns before its event.
  EXPECT_EQ(cy.core.count("access-changed"), cy_events);
  // The refusal must also leave the invitation in place, which the next step needs in order to
  // withdraw it.
  EXPECT_NE(ann.core.call("sent_invites", ws_args(film)).json.find("dan@example.com"),
            std::string::npos);
  Answer cancelled = ann.core.call("cancel_invite", cancel_args);
  EXPECT_TRUE(cancelled.ok) << cancelled.json;
  EXPECT_EQ(cancelled.json, "null");
  // Empty although the code made for Cy belongs to the same workspace: this list holds only
  // invitations sent by e-mail.
  EXPECT_EQ(ann.core.call("sent_invites", ws_args(film)).json, "[]");

  // An invitation is accepted only by the account it was sent to.
  ASSERT_TRUE(invite(ann, cut, "dan@example.com").ok);
  const std::string for_dan = text_of(ann.core.call("sent_invites", ws_args(cut)).json, "id");
  // Cy is signed in and the id is real, so the account is the only thing wrong here.
  Answer taken = cy.core.call("accept_email_invite", "{\"id\":" + jq(for_dan) + "}");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.json, jq("That invitation isn't valid any more."));
}

// Runs one core against a scripted HTTP server, where exact paths, bodies and replies can be set
// and compared.
class EmailInvitesScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before each test, so that the client made for the session reaches the scripted server.
    core.t.set("server_url", server.url());
    core.t.set("session_token", "tok");
  }
  test::HttpFixture server;
  test::CommandCore core{"dev"};
};

// Has neither "role_id" nor "registered", so the command's answer has to show both as null.
constexpr std::string_view k_invite = R"({"code":"c1","expires_at":9,"scopes":["ws"]})";

TEST_F(EmailInvitesScripted, TheInvitationBodyWithAndWithoutTheUserSecret) {
  server.set_handler(
      [](const RecordedRequest&) { return ScriptedReply::with(200, std::string(k_invite)); });
  Answer plain =
      core.call("invite_by_email",
                R"({"workspace":-7,"email":" Bo@X.io\n","scopes":["ws","project:a.b-c_9"]})");
  ASSERT_TRUE(plain.ok) << plain.json;
  EXPECT_EQ(plain.json,
            R"({"code":"c1","expires_at":9,"scopes":["ws"],"role_id":null,"registered":null})");
  RecordedRequest first = server.requests().back();
  // A negative workspace id goes into the path as it is.
  EXPECT_EQ(first.method + " " + first.target, "POST /v1/workspaces/-7/invites");
  // The address is trimmed but keeps its capitals. Without a user secret the "proof" field is left
  // out altogether, not sent as null.
  EXPECT_EQ(first.body, R"({"scopes":["ws","project:a.b-c_9"],"role_id":null,"email":"Bo@X.io"})");

  const key_material::Secret user = key_material::Secret::random();
  // From here on the core holds a user secret, so the next invitation has to carry a proof.
  core.t.state->services().keys.set_user_key(user);
  Answer proved =
      core.call("invite_by_email", R"({"workspace":3,"email":"Bo@X.io ","scopes":[],"roleId":4})");
  ASSERT_TRUE(proved.ok) << proved.json;
  const std::string body = server.requests().back().body;
  const std::string prefix = R"({"scopes":[],"role_id":4,"email":"Bo@X.io","proof":")";
  ASSERT_TRUE(body.starts_with(prefix)) << body;
  // Takes what lies between the prefix and the closing quote and brace, which are the two
  // characters subtracted.
  const std::string proof = body.substr(prefix.size(), body.size() - prefix.size() - 2);
  // The time is read back from the proof itself, so the check doesn't depend on the clock.
  const std::int64_t secs = std::stoll(proof.substr(0, proof.find('.')));
  // The trimmed, lower-case address gives the same digest as the one typed with capitals and a
  // trailing space.
  EXPECT_EQ(proof, invite_proof_text(user, server::WorkspaceId(3), "bo@x.io", secs));
  EXPECT_EQ(proof,
            std::to_string(secs) + "." + key_material::invite_proof(user, 3, "Bo@X.io ", secs));
  // One event for each of the two invitations that succeeded.
  EXPECT_EQ(core.count("access-changed"), 2);
}

TEST_F(EmailInvitesScripted, RefusalsAndAnOlderService) {
  // Each row is one call. The refused scopes are an empty series name, a project name of 101
  // characters, "Library", and "ws" with a trailing space.
  struct Case {
    const char* command;
    std::string args;
    std::optional<ScriptedReply> reply;  // none: nothing is sent
    bool ok;
    // When empty, only `ok` is compared and the wording is left open.
    std::string answer;
  } cases[] = {
      {"invite_by_email", R"({"workspace":1,"email":"a@b.c","scopes":["ws","series:"]})",
       std::nullopt, false, jq("That is not a part of the workspace.")},
      {"invite_by_email",
       R"({"workspace":1,"email":"a@b.c","scopes":["project:)" + std::string(101, 'a') + "\"]}",
       std::nullopt, false, jq("That is not a part of the workspace.")},
      {"invite_by_email", R"({"workspace":1,"email":"a@b.c","scopes":["Library"]})", std::nullopt,
       false, jq("That is not a part of the workspace.")},
      {"invite_by_email", R"({"workspace":1,"email":"a@b.c","scopes":["ws "]})", std::nullopt,
       false, jq("That is not a part of the workspace.")},
      {"invite_by_email", R"({"workspace":1,"email":"a@b.c","scopes":[]})",
       ScriptedReply::with(404, ""), false,
       jq("The Montaro server needs updating for invites by email.")},
      {"invite_by_email", R"({"workspace":1,"email":"a@b.c","scopes":[]})",
       ScriptedReply::with(404, R"({"code":"not_found","message":"No such workspace."})"), false,
       jq("No such workspace.")},
      {"sent_invites", R"({"workspace":1})", ScriptedReply::with(404, ""), true, "[]"},
      {"sent_invites", R"({"workspace":1})",
       ScriptedReply::with(200, R"([{"id":"ab","email":"x@y.z","expires_at":5}])"), false, ""},
      {"sent_invites", R"({"workspace":1})",
       ScriptedReply::with(
           200, R"([{"email":"x@y.z","registered":false,"expires_at":5,"id":"ab","n":1}])"),
       true, R"([{"id":"ab","email":"x@y.z","expires_at":5,"registered":false}])"},
      {"cancel_invite", R"({"workspace":1,"id":"ab"})", ScriptedReply::with(404, ""), false,
       jq("The server answered 404 Not Found.")},
      {"my_invites", "{}", ScriptedReply::with(404, ""), true, "[]"},
      {"my_invites", "{}",
       ScriptedReply::with(
           200,
           R"([{"id":"9f","workspace_id":4,"from":{"id":2,"email":"a@b.c","name":null},"expires_at":7,"x":0}])"),
       true, R"([{"id":"9f","workspace_id":4,"from":{"id":2,"email":"a@b.c"},"expires_at":7}])"},
      {"my_invites", "{}",
       ScriptedReply::with(200, R"([{"id":"9f","workspace_id":4,"expires_at":7}])"), false, ""},
      {"accept_email_invite", R"({"id":"9f"})", ScriptedReply::with(404, ""), false,
       jq("The server answered 404 Not Found.")},
      {"decline_email_invite", R"({"id":"9f"})", ScriptedReply::with(404, ""), false,
       jq("The server answered 404 Not Found.")},
  };
  for (const Case& c : cases) {
    const std::size_t before = server.requests().size();
    // Pushed only where a request is expected, so that no unused reply is left over for a later
    // row.
    if (c.reply) server.push(*c.reply);
    Answer answer = core.call(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << answer.json;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json, c.answer) << c.command;
    }
    // Shows that a refused scope stops the command before it sends anything, and that the other
    // rows send exactly one request.
    EXPECT_EQ(server.requests().size(), before + (c.reply ? 1 : 0)) << c.command;
  }
  // The rows hold only failures and plain listings, and neither may emit the event.
  EXPECT_EQ(core.count("access-changed"), 0);
}

TEST_F(EmailInvitesScripted, IdsKeepOnlyTheirHexadecimalDigits) {
  // In "a-B/c.9 z../G" only a, B, c and 9 are hexadecimal; they keep their order and their case,
  // which gives aBc9.
  struct Case {
    const char* command;
    const char* args;
    const char* target;
  } cases[] = {
      {"cancel_invite", R"({"workspace":2,"id":"a-B/c.9 z../G"})",
       "/v1/workspaces/2/invites/sent/aBc9"},
      {"accept_email_invite", R"({"id":" 0f-1E "})", "/v1/me/invites/0f1E/accept"},
      {"decline_email_invite", R"({"id":"x/../y:7"})", "/v1/me/invites/7/decline"},
  };
  // Accepting has to read a workspace from the reply, while the other two commands are content
  // with an empty object.
  server.set_handler([](const RecordedRequest& r) {
    if (r.target.ends_with("/accept")) {
      return ScriptedReply::with(
          200, R"({"id":4,"name":"e1:zz","role":"editor","owner_email":"a@b.c"})");
    }
    return ScriptedReply::with(200, "{}");
  });
  for (const Case& c : cases) {
    Answer answer = core.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << " " << answer.json;
    EXPECT_EQ(server.requests().back().target, c.target);
  }
  // An id without any hexadecimal digit sends nothing.
  const std::size_t before = server.requests().size();
  // "xyz-" is reduced to the empty text, and the command has to fail on that instead of asking for
  // a path with no id.
  EXPECT_FALSE(core.call("accept_email_invite", R"({"id":"xyz-"})").ok);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(EmailInvitesScripted, AnAcceptanceStandsWhenTheKeyStepFails) {
  // This core has no key hooks, so the key step fails; the answer and the event come all the same.
  server.push(ScriptedReply::with(
      200, R"({"id":4,"name":"e1:zz","role":"editor","online":true,"owner_email":"a@b.c"})"));
  ::testing::internal::CaptureStderr();
  Answer answer = core.call("accept_email_invite", R"({"id":"9f"})");
  // Taken before the first ASSERT, which could otherwise leave the test with stderr still
  // captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"id":4,"name":"e1:zz","role":"editor")")) << answer.json;
  // The log line is the only trace of the failed key step, since the answer reports success.
  EXPECT_NE(err.find("after joining: "), std::string::npos) << err;
  EXPECT_EQ(core.count("access-changed"), 1);
}

}  // namespace
}  // namespace montaro::people
