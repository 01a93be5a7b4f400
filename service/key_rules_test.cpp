// The key endpoints against the running service, as the application's key upkeep relies on them.

#include "app/server/calls.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using server::ApiClient;

// Runs the key endpoints through the application's own client calls against a live service, so
// both the client's parsing and the service's rules are tested. Each test signs in the PCs it
// needs with person(), joins them with shared_workspace() where a workspace is involved, and then
// checks what each PC reads back after accepted and refused writes.
class KeyRules : public ServiceFixture {
 protected:
  // One signed-in PC rather than one human: two of these with the same email are two devices of
  // one account.
  struct Person {
    ApiClient client;
    server::UserId id;
    server::DeviceId device;
  };
  // Signs in through the fixture's raw call and puts the session token into a real client. A
  // different endpoint for the same email gives a second device.
  Person person(const std::string& email, const std::string& endpoint) {
    nlohmann::json session = sign_in(email, endpoint);
    return {server::new_api_client("http://127.0.0.1:" + std::to_string(service_->port()),
                                   session["token"].get<std::string>()),
            server::UserId{session["user"]["id"].get<std::int64_t>()},
            server::DeviceId{session["device_id"].get<std::int64_t>()}};
  }

  // The owner creates the workspace first and the editor joins by invite code afterwards, so the
  // owner is members[0] and the editor members[1] in later listings. It uses EXPECT because
  // gtest's ASSERT macros need a function that returns void.
  server::WorkspaceId shared_workspace(const Person& owner, const Person& editor) {
    auto made = server::post_workspace(owner.client, "Workspace");
    EXPECT_TRUE(made) << made.error().full_text();
    auto invite = server::post_invite(owner.client, made->id, {}, std::nullopt);
    EXPECT_TRUE(invite);
    EXPECT_TRUE(server::post_code_accept(editor.client, invite->code));
    return made->id;
  }
};

TEST_F(KeyRules, TheFirstUserKeyOnceAndAResetDropsEveryOldCopy) {
  Person one = person("ann@example.com", "ep-one");
  Person two = person("ann@example.com", "ep-two");

  // Before any key exists the call still succeeds, with the fields empty and both PCs listed.
  auto empty = server::get_my_keys(one.client);
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(empty->public_key, std::nullopt);
  EXPECT_EQ(empty->recovery, std::nullopt);
  EXPECT_EQ(empty->my_copy, std::nullopt);
  ASSERT_EQ(empty->devices.size(), 2u);

  // Approving before any user key exists, or for a PC without a device key, is refused.
  EXPECT_FALSE(server::put_device_copy(one.client, two.device, "copy-two"));
  ASSERT_TRUE(server::put_my_keys(one.client, {"pk-1", "rec-1", "copy-one", false}));
  // Refused for a different reason than the first time: the user key now exists, but the second PC
  // has no device key yet.
  EXPECT_FALSE(server::put_device_copy(one.client, two.device, "copy-two"));
  // Only a PC itself registers its key.
  EXPECT_FALSE(server::put_device_key(one.client, two.device, "dk-two"));
  ASSERT_TRUE(server::put_device_key(two.client, two.device, "dk-two"));

  auto listed = server::get_my_keys(one.client);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->public_key, "pk-1");
  EXPECT_EQ(listed->recovery, "rec-1");
  EXPECT_EQ(listed->my_copy, "copy-one");
  ASSERT_EQ(listed->devices.size(), 2u);
  // Devices are ordered by id, so index 0 is the PC that signed in first. It has a copy without
  // ever registering a device key, since put_my_keys stores the copy without asking for one.
  EXPECT_TRUE(listed->devices[0].has_copy);
  EXPECT_EQ(listed->devices[1].public_key, "dk-two");
  EXPECT_FALSE(listed->devices[1].has_copy);

  ASSERT_TRUE(server::put_device_copy(one.client, two.device, "copy-two"));
  auto on_two = server::get_my_keys(two.client);
  ASSERT_TRUE(on_two);
  EXPECT_EQ(on_two->my_copy, "copy-two");

  // A second "first" key is refused and changes nothing; a reset replaces it.
  auto again = server::put_my_keys(two.client, {"pk-2", "rec-2", "copy-2", false});
  ASSERT_FALSE(again);
  EXPECT_EQ(base::error_text(again.error()), "This account already has a user key.");
  EXPECT_EQ(server::get_my_keys(one.client)->public_key, "pk-1");

  // The reset comes from the second PC, so it is the first PC that loses its copy.
  ASSERT_TRUE(server::put_my_keys(two.client, {"pk-2", "rec-2", "copy-2", true}));
  auto after = server::get_my_keys(one.client);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->public_key, "pk-2");
  EXPECT_EQ(after->my_copy, std::nullopt);  // the old copy is gone
  EXPECT_EQ(server::get_my_keys(two.client)->my_copy, "copy-2");

  // The first PC no longer holds a copy but may still replace the backup, which belongs to the
  // account; the second PC reads the new text.
  ASSERT_TRUE(server::put_recovery_backup(one.client, "rec-3"));
  EXPECT_EQ(server::get_my_keys(two.client)->recovery, "rec-3");

  // A new device key makes the copy sealed to the old one useless.
  ASSERT_TRUE(server::put_device_key(two.client, two.device, "dk-two"));
  // Sending the same device key again must not cost the PC its copy; only the changed key below
  // does.
  EXPECT_EQ(server::get_my_keys(two.client)->my_copy, "copy-2");
  ASSERT_TRUE(server::put_device_key(two.client, two.device, "dk-two-new"));
  EXPECT_EQ(server::get_my_keys(two.client)->my_copy, std::nullopt);
}

// Covers the numbering rule and the membership rule of put_workspace_keys, then checks that
// refused uploads left nothing behind.
TEST_F(KeyRules, EpochsAdvanceOneAtATimeAndCopiesOnlyJoinExistingOnes) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  Person cat = person("cat@example.com", "ep-cat");
  const server::WorkspaceId ws = shared_workspace(ann, bob);
  const std::int64_t a = ann.id.value;
  const std::int64_t b = bob.id.value;

  // One upload by the owner and whether the service should take it.
  struct Step {
    const char* name;
    server::WsKeysUpload upload;
    bool accepted;
  };
  // The steps share one workspace and their order matters. The epoch is 0 for the first three,
  // becomes 1 with the third and 2 with the seventh. So epoch 2 is refused in the second step,
  // where 1 is next, and accepted in the seventh.
  const std::vector<Step> steps = {
      {"copies for an epoch that isn't there", {1, {{a, "k1a"}}, false}, false},
      {"skipping an epoch", {2, {{a, "k2a"}}, true}, false},
      {"the first epoch", {1, {{a, "k1a"}}, true}, true},
      {"the same epoch again", {1, {{a, "k1a'"}}, true}, false},
      {"a copy for a member", {1, {{b, "k1b"}}, false}, true},
      {"a copy for a stranger", {1, {{cat.id.value, "k1c"}}, false}, false},
      {"the next epoch", {2, {{a, "k2a"}, {b, "k2b"}}, true}, true},
      {"an epoch below the current one", {1, {{a, "k1x"}}, true}, false},
      {"a future epoch without making it current", {3, {{a, "k3a"}}, false}, false},
  };
  for (const Step& step : steps) {
    // Adds the step's name to a failure message, as all steps fail on the same line.
    SCOPED_TRACE(step.name);
    EXPECT_EQ(server::put_workspace_keys(ann.client, ws, step.upload).ok(), step.accepted);
  }

  auto mine = server::get_workspace_keys(bob.client, ws);
  ASSERT_TRUE(mine) << mine.error().full_text();
  EXPECT_EQ(mine->epoch, 2);
  // Bob's epoch 1 copy came in a later upload than the owner's, yet both epochs are listed in
  // order.
  EXPECT_EQ(mine->mine, (std::vector<server::SealedEpochKey>{{1, "k1b"}, {2, "k2b"}}));
  auto owner = server::get_workspace_keys(ann.client, ws);
  ASSERT_TRUE(owner);
  // Still "k1a": neither the repeated first epoch nor the late "k1x" upload overwrote it.
  EXPECT_EQ(owner->mine, (std::vector<server::SealedEpochKey>{{1, "k1a"}, {2, "k2a"}}));
  ASSERT_EQ(owner->members.size(), 2u);
  EXPECT_EQ(owner->members[1].epochs, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(owner->members[1].email, "bob@example.com");
  // An editor's PC makes no workspace keys.
  EXPECT_FALSE(server::put_workspace_keys(bob.client, ws, {3, {{b, "k3b"}}, true}));
  // The refused upload used 3, the correct next number, so it was the editor's role that stopped
  // it.
  EXPECT_EQ(server::get_workspace_keys(ann.client, ws)->epoch, 2);
}

// Shows that a member's public key and join proof reach the owner unchanged, and that they don't
// depend on a workspace key having been made.
TEST_F(KeyRules, MembersShowTheirKeysAndProofsAsSent) {
  Person ann = person("ann@example.com", "ep-ann");
  Person bob = person("bob@example.com", "ep-bob");
  const server::WorkspaceId ws = shared_workspace(ann, bob);
  ASSERT_TRUE(server::put_my_keys(bob.client, {"bob-pk", "bob-rec", "bob-copy", false}));
  ASSERT_TRUE(server::put_key_join(bob.client, ws, "join.proof"));

  auto listed = server::get_workspace_keys(ann.client, ws);
  ASSERT_TRUE(listed) << listed.error().full_text();
  // Nobody has uploaded a workspace key, so the epoch is still 0 and the member's epochs are empty
  // below.
  EXPECT_EQ(listed->epoch, 0);
  ASSERT_EQ(listed->members.size(), 2u);
  const server::KeyMember& owner = listed->members[0];
  EXPECT_EQ(owner.role, server::WorkspaceRole::owner);
  // Ann registered nothing, and the listing must show that as absent and not as an empty text.
  EXPECT_EQ(owner.public_key, std::nullopt);
  EXPECT_EQ(owner.proof, std::nullopt);
  const server::KeyMember& member = listed->members[1];
  EXPECT_EQ(member.user_id, bob.id);
  EXPECT_EQ(member.role, server::WorkspaceRole::editor);
  EXPECT_EQ(member.public_key, "bob-pk");
  EXPECT_EQ(member.proof, "join.proof");
  // Bob joined with an invite code, not through an invite by email.
  EXPECT_FALSE(member.email_invite);
  EXPECT_TRUE(member.epochs.empty());
}

// Playing a service from before end-to-end keys: those endpoints are missing, the rest is there.
class WithoutKeyEndpoints : public ServiceFixture {
 protected:
  // Left empty so that the test can open the service itself with the key endpoints switched off.
  void SetUp() override {}
};

// A client has to tell a service without these endpoints from one that refuses a request. The
// missing ones answer 404 as plain text, while a refusal carries JSON with a code.
TEST_F(WithoutKeyEndpoints, AnswerABare404) {
  ServiceOptions options;
  options.data_dir = dir_.path() / "service";
  options.key_endpoints = false;
  auto opened = Service::open(std::move(options));
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  service_ = std::move(*opened);
  // Has to be running before the sign-in below, which needs the service to answer.
  thread_ = std::thread([this] { service_->run(); });
  std::string token = sign_in("ann@example.com")["token"];
  for (auto [method, target] : {std::pair{"GET", "/v1/me/keys"},
                                {"PUT", "/v1/me/keys"},
                                {"PUT", "/v1/me/keys/recovery"},
                                {"PUT", "/v1/me/devices/1/key"},
                                {"PUT", "/v1/me/devices/1/copy"},
                                {"GET", "/v1/workspaces/1/keys"},
                                {"PUT", "/v1/workspaces/1/keys"},
                                {"PUT", "/v1/workspaces/1/keys/join"}}) {
    // Sent with a valid token, so the 404 can't be put down to a missing sign-in.
    HttpReply reply = call(method, target, nlohmann::json::object(), token);
    EXPECT_EQ(reply.status, 404u) << target;
    EXPECT_EQ(reply.content_type, "text/plain") << target;
  }
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).status, 200u);
  // The contrast to the bare 404: an endpoint that exists but finds no such device answers with a
  // JSON code.
  EXPECT_EQ(call("POST", "/v1/me/devices/999/signout", std::nullopt, token).json()["code"],
            "not_found");
}

}  // namespace
}  // namespace montaro::service::test
