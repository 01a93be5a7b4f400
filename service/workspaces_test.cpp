// Workspaces, members and invite codes against the running service.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

using Workspaces = ServiceFixture;

// Exercises the workspace and invite endpoints over HTTP with real sign-ins, checking status codes
// and reply bodies. Each test signs its people in with separate endpoints and passes their tokens
// to call, so the same request can be tried as owner, member or outsider. The first test covers
// refusals; the second follows one invite code from creation to expiry by moving now_ forward.
TEST_F(Workspaces, EndpointsCheckTheTokenAndMembership) {
  std::string ann = sign_in("ann@example.com")["token"];
  std::string bob = sign_in("bob@example.com", "ep-two")["token"];
  HttpReply made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann);
  ASSERT_EQ(made.status, 200u) << made.body;
  std::string ws = std::to_string(made.json()["id"].get<std::int64_t>());

  // The bodies are missing and the code X is made up, yet 401 is expected throughout: the token is
  // judged before anything else in the request.
  for (auto [method, target] : {std::pair{"GET", "/v1/workspaces"},
                                {"POST", "/v1/workspaces"},
                                {"GET", "/v1/workspaces/1/members"},
                                {"POST", "/v1/workspaces/1/invites"},
                                {"POST", "/v1/invites/X/accept"}}) {
    EXPECT_EQ(call(method, target, std::nullopt, std::string("nonsense")).status, 401u) << target;
  }
  // Bob is no member: the workspace does not exist for him, and he cannot invite himself.
  EXPECT_EQ(call("GET", "/v1/workspaces", std::nullopt, bob).json(), json::array());
  EXPECT_EQ(call("GET", "/v1/workspaces/" + ws + "/members", std::nullopt, bob).status, 404u);
  EXPECT_EQ(call("POST", "/v1/workspaces/" + ws + "/invites", json{{"scopes", json::array()}}, bob)
                .status,
            404u);
  // Two spaces fail the blank-name check, while the next request fails because it has no name
  // field at all.
  EXPECT_EQ(call("POST", "/v1/workspaces", json{{"name", "  "}}, ann).status, 400u);
  EXPECT_EQ(call("POST", "/v1/workspaces", json{{"title", "x"}}, ann).status, 400u);
}

// Ann owns the workspace, Bob joins while the code is valid and Cat tries too late. Cat signs in
// early, so her refusal comes from the code and not from a missing session.
TEST_F(Workspaces, InviteCodesJoinUntilTheyExpire) {
  std::string ann = sign_in("ann@example.com")["token"];
  std::string bob = sign_in("bob@example.com", "ep-two")["token"];
  std::string cat = sign_in("cat@example.com", "ep-three")["token"];
  json made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann).json();
  std::string ws = std::to_string(made["id"].get<std::int64_t>());
  HttpReply invited = call("POST", "/v1/workspaces/" + ws + "/invites",
                           json{{"scopes", {"ws"}}, {"role_id", nullptr}}, ann);
  ASSERT_EQ(invited.status, 200u) << invited.body;
  json invite = invited.json();
  EXPECT_EQ(invite["scopes"], json::array({"ws"}));
  EXPECT_TRUE(invite["role_id"].is_null());
  std::string code = invite["code"];

  HttpReply joined = call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob);
  ASSERT_EQ(joined.status, 200u) << joined.body;
  // The whole object is compared, so an extra field would fail too. It is Bob's view: his role is
  // editor, while owner_email stays Ann's.
  EXPECT_EQ(joined.json(), (json{{"id", made["id"]},
                                 {"name", "Film"},
                                 {"role", "editor"},
                                 {"owner_email", "ann@example.com"}}));
  // Joining again changes nothing; an editor may not invite.
  EXPECT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob).status, 200u);
  // This is 403 where an outsider gets 404, because Bob is now a member and may know that the
  // workspace exists.
  EXPECT_EQ(call("POST", "/v1/workspaces/" + ws + "/invites", json::object(), bob).status, 403u);

  json members = call("GET", "/v1/workspaces/" + ws + "/members", std::nullopt, bob).json();
  // Still two after Bob accepted twice. The size is asserted because the lines below index into
  // the list, with the creator first and Bob second.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]["creator"], true);
  EXPECT_EQ(members[1]["user"]["email"], "bob@example.com");
  EXPECT_EQ(members[1]["devices"][0]["endpoint_id"], "ep-two");

  // Moves the time on by 8 days, 691200 seconds, which is past the code's expiry.
  now_ += 8 * 24 * 3600;
  HttpReply late = call("POST", "/v1/invites/" + code + "/accept", std::nullopt, cat);
  // An expired code is answered with 404, and the message tells the user that the code is what
  // failed.
  EXPECT_EQ(late.status, 404u);
  EXPECT_EQ(late.json()["message"], "That invite code isn't valid any more.");
}

}  // namespace
}  // namespace montaro::service::test
