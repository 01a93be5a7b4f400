// E-mail invitations, people and pictures, relays and account deletion against the running
// service, through the application's own calls.

#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using server::ApiClient;

// Signs people in against the fixture's service and gives each an ApiClient, so that the tests go
// through the application's own calls and cover both sides of the HTTP interface at once.
class InvitesAndPeople : public ServiceFixture {
 protected:
  // A signed-in account: the client carries its session token, and the id lets others ask about
  // it.
  struct Person {
    ApiClient client;
    server::UserId id;
  };
  // Each person signs in with an endpoint of their own, as if from a separate device. The client
  // gets the port from the running service, since it isn't fixed.
  Person person(const std::string& email, const std::string& endpoint) {
    nlohmann::json session = sign_in(email, endpoint);
    return {server::new_api_client("http://127.0.0.1:" + std::to_string(service_->port()),
                                   session["token"].get<std::string>()),
            server::UserId{session["user"]["id"].get<std::int64_t>()}};
  }
};

TEST_F(InvitesAndPeople, AnInvitationReachesOnlyTheAddressItNames) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  Person cat = person("cat@example.com", "ep-cat");
  auto made = server::post_workspace(ann.client, "Film");
  ASSERT_TRUE(made);
  const server::WorkspaceId ws = made->id;
  auto role = server::post_ws_role(ann.client, ws, "Viewer", 1);
  ASSERT_TRUE(role);

  auto invite = server::post_email_invite(ann.client, ws, "  Bob@Example.com\n", {"library"},
                                          role->id, "1700000000.proof");
  ASSERT_TRUE(invite) << invite.error().full_text();
  EXPECT_EQ(invite->registered, true);
  EXPECT_EQ(invite->scopes, std::vector<std::string>{"library"});
  // Nobody has signed in as Dan, yet the invitation is made and listed; only registered differs.
  auto unknown =
      server::post_email_invite(ann.client, ws, "dan@example.com", {}, std::nullopt, "p");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->registered, false);
  // Nobody outside the workspace sees what was sent.
  EXPECT_FALSE(server::get_sent_invites(cat.client, ws));

  auto sent = server::get_sent_invites(ann.client, ws);
  ASSERT_TRUE(sent) << sent.error().full_text();
  // Bob's and Dan's, in the order they were sent.
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ(sent->at(0).email, "bob@example.com");
  EXPECT_TRUE(sent->at(0).registered);

  auto for_cat = server::get_my_invites(cat.client);
  ASSERT_TRUE(for_cat);
  // Cat has an account but no invitation, which is an empty list and not an error.
  EXPECT_TRUE(for_cat->empty());
  auto for_bob = server::get_my_invites(bob.client);
  ASSERT_TRUE(for_bob) << for_bob.error().full_text();
  ASSERT_EQ(for_bob->size(), 1u);
  const server::PendingInvite pending = for_bob->at(0);
  EXPECT_EQ(pending.workspace_id, ws);
  EXPECT_EQ(pending.from.email, "ann@example.com");

  // Another account can neither accept nor decline it.
  EXPECT_FALSE(server::post_invite_accept(cat.client, pending.id));
  EXPECT_FALSE(server::post_invite_decline(cat.client, pending.id));
  // Comes after Cat's two failed attempts, so it also shows that they left the invitation in
  // place.
  auto joined = server::post_invite_accept(bob.client, pending.id);
  ASSERT_TRUE(joined) << joined.error().full_text();
  EXPECT_EQ(joined->id, ws);
  // The workspace role is editor although the invitation named the role Viewer. The two are
  // separate: the invitation's role turns up in the access list below.
  EXPECT_EQ(joined->role, server::WorkspaceRole::editor);
  EXPECT_FALSE(server::post_invite_accept(bob.client, pending.id));  // used up

  auto keys = server::get_workspace_keys(ann.client, ws);
  ASSERT_TRUE(keys);
  // Ann made the workspace and comes first; Bob is members[1].
  ASSERT_EQ(keys->members.size(), 2u);
  EXPECT_TRUE(keys->members[1].email_invite);
  // The proof sent with the invitation arrives unchanged at the member it brought in.
  EXPECT_EQ(keys->members[1].invite_proof, "1700000000.proof");
  auto access = server::get_access(ann.client, ws);
  ASSERT_TRUE(access);
  // One grant and one member entry, both from Bob's invitation; Ann, the owner, appears in neither
  // list.
  ASSERT_EQ(access->grants.size(), 1u);
  EXPECT_EQ(access->grants[0].scope, "library");
  ASSERT_EQ(access->members.size(), 1u);
  EXPECT_EQ(access->members[0].role_id, role->id);

  // What is left can be cancelled only by the one who sent it or the owner, here the same.
  sent = server::get_sent_invites(ann.client, ws);
  // Accepting removed Bob's invitation, so Dan's is the one left.
  ASSERT_EQ(sent->size(), 1u);
  // Bob is a member by now, so what stops him is being neither sender nor owner, a different
  // refusal from the one Cat met as an outsider.
  EXPECT_FALSE(server::delete_sent_invite(bob.client, ws, sent->at(0).id));
  ASSERT_TRUE(server::delete_sent_invite(ann.client, ws, sent->at(0).id));
  // The first cancel deleted the row, so repeating it is an error and not a silent success.
  EXPECT_FALSE(server::delete_sent_invite(ann.client, ws, sent->at(0).id));
  EXPECT_TRUE(server::get_sent_invites(ann.client, ws)->empty());
}

// Declining must remove the invitation without joining Bob to the workspace, hence the two empty
// lists at the end.
TEST_F(InvitesAndPeople, ADeclinedInvitationIsGone) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  auto made = server::post_workspace(ann.client, "Film");
  ASSERT_TRUE(made);
  ASSERT_TRUE(
      server::post_email_invite(ann.client, made->id, "bob@example.com", {}, std::nullopt, "p"));
  auto pending = server::get_my_invites(bob.client);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  ASSERT_TRUE(server::post_invite_decline(bob.client, pending->at(0).id));
  EXPECT_TRUE(server::get_my_invites(bob.client)->empty());
  EXPECT_TRUE(server::get_workspaces(bob.client)->empty());
}

TEST_F(InvitesAndPeople, PeopleAreThoseSharingAWorkspaceWithTheirPictures) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  Person cat = person("cat@example.com", "ep-cat");
  auto made = server::post_workspace(ann.client, "Film");
  auto invite = server::post_invite(ann.client, made->id, {}, std::nullopt);
  // This shared workspace is what lets Ann see Bob and his picture below; Cat stays outside it as
  // the counterexample.
  ASSERT_TRUE(server::post_code_accept(bob.client, invite->code));

  // The arguments after the client are the name, the picture and whether to remove the picture.
  // Leaving out either of the first two keeps what is stored.
  auto profile = server::put_profile(bob.client, std::string("Bob B"),
                                     std::string("data:image/png;base64,iVBORw0K"), false);
  ASSERT_TRUE(profile) << profile.error().full_text();
  EXPECT_EQ(profile->name, "Bob B");
  ASSERT_TRUE(profile->avatar.has_value());
  // Neither given: nothing changes.
  auto same = server::put_profile(bob.client, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->name, "Bob B");
  EXPECT_EQ(same->avatar, profile->avatar);

  auto people = server::get_people(ann.client);
  ASSERT_TRUE(people) << people.error().full_text();
  // The caller is among the people, so Ann gets two entries and Cat, who shares nothing, gets one:
  // herself.
  ASSERT_EQ(people->size(), 2u);
  EXPECT_EQ(people->at(0).email, "ann@example.com");
  EXPECT_EQ(people->at(1).name, "Bob B");
  auto alone = server::get_people(cat.client);
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ(alone->at(0).email, "cat@example.com");

  auto picture = server::get_avatar(ann.client, bob.id);
  ASSERT_TRUE(picture) << picture.error().full_text();
  // The data URL is taken apart: its type comes back as mime and only the base64 part as data.
  EXPECT_EQ(picture->mime, "image/png");
  EXPECT_EQ(picture->data, "iVBORw0K");
  EXPECT_FALSE(server::get_avatar(cat.client, bob.id));  // no workspace in common
  EXPECT_FALSE(server::get_avatar(ann.client, ann.id));  // no picture

  // What the page sends: bare base64 of its own JPEG.
  ASSERT_TRUE(server::put_profile(bob.client, std::nullopt, std::string("/9j/4AAQ"), false));
  picture = server::get_avatar(ann.client, bob.id);
  ASSERT_TRUE(picture) << picture.error().full_text();
  // A picture sent without a data: prefix names no type and is served as JPEG. It also replaces
  // the earlier PNG.
  EXPECT_EQ(picture->mime, "image/jpeg");
  EXPECT_EQ(picture->data, "/9j/4AAQ");

  // Text that is no base64 picture must be refused and not stored as one.
  EXPECT_FALSE(server::put_profile(bob.client, std::nullopt, std::string("not a picture"), false));
  // The prefix and characters are fine here, so the size is what is refused: 43,700 base64
  // characters stand for 43,700 / 4 * 3 = 32,775 bytes.
  EXPECT_FALSE(server::put_profile(bob.client, std::nullopt,
                                   "data:image/png;base64," + std::string(43'700, 'A'), false));
  // An empty name clears it, whereas nullopt would keep it. The picture has no such empty form
  // here and is removed by the flag.
  auto cleared = server::put_profile(bob.client, std::string(""), std::nullopt, true);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->name, std::nullopt);
  EXPECT_EQ(cleared->avatar, std::nullopt);
  // A removed picture is answered like one that never existed, even to someone who shares a
  // workspace.
  EXPECT_FALSE(server::get_avatar(ann.client, bob.id));
}

TEST_F(InvitesAndPeople, RelaysAreThoseTheServiceWasGiven) {
  Person ann = person("ann@example.com", "ep-ann");
  auto none = server::get_relays(ann.client);
  // A service without relays answers successfully with an empty list.
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_TRUE(none->urls.empty());
}

// Each of the two owns one workspace and is a member of the other's, so the test can tell deleting
// what Ann owns from merely leaving what she joined.
TEST_F(InvitesAndPeople, DeletingTheAccountTakesItsWorkspacesAlong) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  auto mine = server::post_workspace(ann.client, "e1:1:mine");
  auto theirs = server::post_workspace(bob.client, "e1:1:theirs");
  auto invite = server::post_invite(bob.client, theirs->id, {}, std::nullopt);
  ASSERT_TRUE(server::post_code_accept(ann.client, invite->code));
  invite = server::post_invite(ann.client, mine->id, {}, std::nullopt);
  ASSERT_TRUE(server::post_code_accept(bob.client, invite->code));

  auto preview = server::get_delete_preview(ann.client);
  ASSERT_TRUE(preview) << preview.error().full_text();
  ASSERT_EQ(preview->workspaces.size(), 1u);
  // Ann and Bob are both in the workspace but the number is 1: the account being deleted is not
  // counted.
  EXPECT_EQ(preview->workspaces[0], (std::pair<std::string, std::int64_t>{"e1:1:mine", 1}));
  // Bob's workspace is missing from the preview, as Ann is only a member there.
  EXPECT_EQ(preview->workspace_ids, std::vector<server::WorkspaceId>{mine->id});

  std::string code = request_code("ann@example.com");
  // Picks a code sure to be wrong: 000000 normally, or 111111 in the rare case that 000000 is the
  // real one.
  std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_FALSE(server::post_delete_me(ann.client, wrong, std::nullopt));
  // The same code still works after the wrong attempt, so one mistake doesn't use it up.
  auto deleted = server::post_delete_me(ann.client, code, std::nullopt);
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  EXPECT_EQ(deleted->workspaces, 1u);

  auto left = server::get_workspaces(bob.client);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  // Ann's workspace is gone for Bob as well, while his own remains, with its members down from two
  // to one.
  EXPECT_EQ(left->at(0).id, theirs->id);
  EXPECT_EQ(server::get_members(bob.client, theirs->id)->size(), 1u);
  auto after = server::get_me(ann.client);
  ASSERT_FALSE(after);
  // The deleted account's token no longer counts as a session, and the client reports that as
  // signed out.
  EXPECT_EQ(after.error().code(), make_error_code(server::RequestError::signed_out));
}

// Doesn't build on ServiceFixture, because the relay addresses must be in the options before the
// service is opened.
class RelayOption : public ::testing::Test {};

TEST_F(RelayOption, AnswersTheGivenUrlsInOrder) {
  // Declared before the service, so it is destroyed after it and the data directory outlasts its
  // user.
  montaro::test::TempDir dir;
  ServiceOptions options;
  options.data_dir = dir.path() / "service";
  options.relay_urls = {"https://relay-1.example/", "https://relay-2.example/"};
  auto opened = Service::open(std::move(options));
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  std::thread thread([&] { (*opened)->run(); });
  const std::uint16_t port = (*opened)->port();
  HttpReply started = http_call(
      port, HttpCall{"POST", "/v1/auth/start", std::string(R"({"email":"ann@example.com"})")});
  ASSERT_EQ(started.status, 200u) << started.body;
  // No mail is sent in the test: the sign-in code is read from the outbox file in the data
  // directory, once the start request has been answered.
  const std::string code = last_code(dir.path() / "service" / k_outbox_file, "ann@example.com");
  HttpReply verified = http_call(port, HttpCall{"POST", "/v1/auth/verify",
                                                nlohmann::json{{"email", "ann@example.com"},
                                                               {"code", code},
                                                               {"device_name", "PC"},
                                                               {"endpoint_id", "ep"}}
                                                    .dump()});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  // The result holds its own copy of the answer, so it can be checked after the service has
  // stopped.
  auto relays = server::get_relays(server::new_api_client(
      "http://127.0.0.1:" + std::to_string(port), verified.json()["token"].get<std::string>()));
  (*opened)->stop();
  thread.join();
  ASSERT_TRUE(relays) << relays.error().full_text();
  // Compares whole vectors, so a changed order fails as much as a missing address.
  EXPECT_EQ(relays->urls,
            (std::vector<std::string>{"https://relay-1.example/", "https://relay-2.example/"}));
}

}  // namespace
}  // namespace montaro::service::test
