// The application's calls as the stand-in receives them: a recorder on loopback in front of the
// service keeps every request's method, target and body bytes and passes it on unchanged.

#include "app/server/calls.hpp"
#include "service/test_client.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::service::test {
namespace {

using server::ApiClient;

// Sends the typed client calls through a recording proxy to the fixture's service, so one call is
// checked twice: for the exact bytes it sent and for the service accepting them. Each client made
// by person points at recorder_, whose handler repeats the request to service_ and hands the reply
// back. expect_last looks only at the newest recorded request, so it has to follow its call before
// another client call is made.
class Wire : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The port is looked up on each request, so service_ has to be running by the time the first
    // client call arrives, not when the handler is set.
    recorder_.set_handler([this](const montaro::test::RecordedRequest& r) {
      std::optional<std::string> token;
      if (auto auth = r.header("Authorization"); auth && auth->starts_with("Bearer ")) {
        // Drops the 7 characters of "Bearer ", so "Bearer abc" passes on "abc". With any other
        // header, or none, the token stays unset and the request goes on without one.
        token = auth->substr(7);
      }
      // Method, target, token and body are all that is carried over. Other headers stop here,
      // which is why expect_last checks Content-Type on the recorded request.
      HttpCall forwarded{r.method, r.target, std::nullopt, token};
      if (!r.body.empty()) forwarded.body = r.body;
      HttpReply reply = http_call(service_->port(), forwarded);
      montaro::test::ScriptedReply answer =
          montaro::test::ScriptedReply::with(static_cast<int>(reply.status), reply.body);
      answer.headers.emplace_back("Content-Type", reply.content_type);
      return answer;
    });
  }

  // The ids are kept as decimal text because they are mostly spliced into targets and expected
  // bodies; calls that want a typed id turn them back with std::stoll.
  struct Person {
    ApiClient client;
    std::string id;
    std::string device;
  };
  Person person(const std::string& email, const std::string& endpoint) {
    nlohmann::json session = sign_in(email, endpoint);
    return {server::new_api_client(recorder_.url(), session["token"].get<std::string>()),
            std::to_string(session["user"]["id"].get<std::int64_t>()),
            std::to_string(session["device_id"].get<std::int64_t>())};
  }

  // The request the service received last, as sent.
  void expect_last(const std::string& method, const std::string& target,
                   const std::string& body = "") {
    auto requests = recorder_.requests();
    // Calling back() on an empty list is undefined, so this leaves the helper first. It leaves
    // only the helper: the test itself carries on.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, method);
    EXPECT_EQ(requests.back().target, target);
    EXPECT_EQ(requests.back().body, body);
    // A request without a body must carry no Content-Type at all, and one with a body must say
    // exactly application/json.
    EXPECT_EQ(requests.back().header("Content-Type"),
              body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
  }

  // Being a member of the derived class, it is destroyed before the inherited members that its
  // handler reaches through this.
  montaro::test::HttpFixture recorder_;
};

// Unwraps a result. A failure is recorded without ending the test and a default T is returned, so
// T must be default constructible and later checks may fail as a consequence of the first one.
template <class T>
T ok(base::Result<T> result) {
  EXPECT_TRUE(result) << result.error().full_text();
  return result ? std::move(result).value() : T{};
}

void ok(base::Status status) { EXPECT_TRUE(status) << status.error().full_text(); }

// One long story whose order matters: the workspace and role come first, Bob joins before the
// calls that name him as a member, and the removals come last. Bodies are compared as text, so key
// order and spacing count too.
TEST_F(Wire, EveryCallReachesTheServiceAsSentAndIsAccepted) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");

  const server::Workspace made = ok(server::post_workspace(ann.client, "Workspace"));
  expect_last("POST", "/v1/workspaces", R"({"name":"Workspace"})");
  const server::WorkspaceId ws = made.id;
  const std::string w = "/v1/workspaces/" + std::to_string(ws.value);
  ok(server::put_workspace(ann.client, ws, "e1:1:sealed"));
  expect_last("PUT", w, R"({"name":"e1:1:sealed"})");
  const server::PermRole role = ok(server::post_ws_role(ann.client, ws, "Cutter", 31));
  const std::string r = std::to_string(role.id.value);
  expect_last("POST", w + "/roles", R"({"name":"Cutter","perms":31})");
  ok(server::put_ws_role(ann.client, ws, role.id, "Cutters", 15));
  expect_last("PUT", w + "/roles/" + r, R"({"name":"Cutters","perms":15})");
  const server::Invite invite = ok(server::post_invite(ann.client, ws, {"ws"}, role.id));
  expect_last("POST", w + "/invites", R"({"scopes":["ws"],"role_id":)" + r + "}");
  // This makes Bob a member, which his own get_access below depends on. The call has no body, so
  // the check after it also demands that Content-Type is absent.
  ok(server::post_code_accept(bob.client, invite.code));
  expect_last("POST", "/v1/invites/" + invite.code + "/accept");

  ok(server::put_member_role(ann.client, ws, server::UserId{std::stoll(bob.id)}, role.id));
  expect_last("PUT", w + "/members/" + bob.id + "/role", R"({"role_id":)" + r + "}");
  ok(server::put_grant(ann.client, ws, server::UserId{std::stoll(bob.id)}, "series:s1", true));
  expect_last("PUT", w + "/access/grants",
              R"({"user_id":)" + bob.id + R"(,"scope":"series:s1","allowed":true})");
  // No parent is sent as an explicit null; the key is not left out.
  ok(server::put_scope_parent(ann.client, ws, "project:p1", std::nullopt));
  expect_last("PUT", w + "/access/parents", R"({"scope":"project:p1","parent":null})");
  // 4294967295 is the largest unsigned 32-bit value. It must appear as that positive number;
  // passing through a signed 32-bit type would turn it into -1.
  ok(server::put_override(ann.client, ws,
                          server::Override{"ws", role.id, std::nullopt, 4294967295u, 2}));
  expect_last(
      "PUT", w + "/overrides",
      R"({"scope":"ws","role_id":)" + r + R"(,"user_id":null,"allow":4294967295,"deny":2})");
  ok(server::get_access(bob.client, ws));
  expect_last("GET", w + "/access");

  ok(server::put_my_keys(ann.client, {"pk", "rec", "copy", false}));
  expect_last("PUT", "/v1/me/keys",
              R"({"public_key":"pk","recovery":"rec","my_copy":"copy","reset":false})");
  ok(server::put_recovery_backup(ann.client, "rec-2"));
  expect_last("PUT", "/v1/me/keys/recovery", R"({"body":"rec-2"})");
  ok(server::put_device_key(ann.client, server::DeviceId{std::stoll(ann.device)}, "dk"));
  expect_last("PUT", "/v1/me/devices/" + ann.device + "/key", R"({"public_key":"dk"})");
  ok(server::put_device_copy(ann.client, server::DeviceId{std::stoll(ann.device)}, "copy-2"));
  expect_last("PUT", "/v1/me/devices/" + ann.device + "/copy", R"({"body":"copy-2"})");
  // Each copy goes out as a two-element array of user id and key, in the order given here. Bob's
  // "kb" is read back below.
  ok(server::put_workspace_keys(
      ann.client, ws, {1, {{std::stoll(ann.id), "ka"}, {std::stoll(bob.id), "kb"}}, true}));
  expect_last("PUT", w + "/keys",
              R"({"epoch":1,"copies":[[)" + ann.id + R"(,"ka"],[)" + bob.id +
                  R"(,"kb"]],"make_current":true})");
  ok(server::put_key_join(bob.client, ws, "1.proof"));
  expect_last("PUT", w + "/keys/join", R"({"proof":"1.proof"})");
  const server::WsKeys keys = ok(server::get_workspace_keys(bob.client, ws));
  expect_last("GET", w + "/keys");
  // Bob gets his own copy for epoch 1 and not Ann's "ka".
  EXPECT_EQ(keys.mine, (std::vector<server::SealedEpochKey>{{1, "kb"}}));

  // The tab and the trailing space are gone from the address that is sent. Empty scopes and a
  // missing role still go out, as [] and null, while email and proof are keys the earlier code
  // invite did not have.
  ok(server::post_email_invite(ann.client, ws, "\tcat@example.com ", {}, std::nullopt, "9.p"));
  expect_last("POST", w + "/invites",
              R"({"scopes":[],"role_id":null,"email":"cat@example.com","proof":"9.p"})");
  const auto sent = ok(server::get_sent_invites(ann.client, ws));
  expect_last("GET", w + "/invites/sent");
  // Two invites were made in this workspace, by code and by email, and just one is expected in the
  // list. The assertion also guards sent[0] below.
  ASSERT_EQ(sent.size(), 1u);
  ok(server::delete_sent_invite(ann.client, ws, sent[0].id));
  expect_last("DELETE", w + "/invites/sent/" + sent[0].id);
  ok(server::get_my_invites(bob.client));
  expect_last("GET", "/v1/me/invites");

  ok(server::put_profile(bob.client, std::string("Bob"), std::nullopt, false));
  expect_last("PUT", "/v1/me/profile", R"({"name":"Bob","avatar":null,"clear_avatar":false})");
  ok(server::get_people(ann.client));
  expect_last("GET", "/v1/people");
  ok(server::get_relays(ann.client));
  expect_last("GET", "/v1/relays");
  ok(server::get_delete_preview(ann.client));
  expect_last("GET", "/v1/me/delete");

  // Bob leaves only now, after the calls that needed him as a member, and before the role he was
  // given is deleted.
  ok(server::delete_ws_member(ann.client, ws, server::UserId{std::stoll(bob.id)}));
  expect_last("DELETE", w + "/members/" + bob.id);
  ok(server::delete_ws_role(ann.client, ws, role.id));
  expect_last("DELETE", w + "/roles/" + r);
  const auto listed = ok(server::get_workspaces(ann.client));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "e1:1:sealed");  // kept exactly as sent
  ok(server::delete_ws(ann.client, ws));
  expect_last("DELETE", w);
}

}  // namespace
}  // namespace montaro::service::test
