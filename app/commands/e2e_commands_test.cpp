#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/key_status.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/pc_reads.hpp"

namespace montaro::commands {
namespace {

using keys::test_pcs::Pc;
using E2eCommands = keys::test_pcs::StandInTest;

using test::jq;

using test::security_rows;

// The read can fail or find nothing, and both come back as an empty string; callers must check for
// that before using the key.
std::string confirmed_recovery(Pc& pc) {
  auto connection = pc.core.t.state->lock_database();
  auto text = keys::read_recovery_setting(*connection, keys::k_recovery_setting);
  return text && *text ? **text : std::string();
}

TEST_F(E2eCommands, StatusShowsTheLastRoundAndTheRecoveryKeyToSave) {
  Pc a(service);
  key_material::KeyStatus round;
  round.state = "ready";
  // The negative ids and the quotes in the name are there for the JSON: numbers must keep their
  // sign and text must be escaped.
  round.approvals.push_back({server::DeviceId(-3), "Desk \"2\""});
  round.waiting.push_back({server::WorkspaceId(-5), "Ops", server::UserId(9), "x@y.z", "code",
                           "pk"});
  round.not_updated.push_back({server::WorkspaceId(5), "Ops", server::UserId(-9), "q@y.z", "", ""});
  round.no_key = {"Old"};
  round.error = "boom";
  // Put straight into the store in place of a real round, so the expected text below doesn't
  // depend on the service.
  a.core.t.state->services().key_status.replace(round);

  // Signed out: the record is not shown, the recovery key still is.
  {
    auto connection = a.core.t.state->lock_database();
    ASSERT_TRUE(keys::write_recovery_setting(*connection, keys::k_recovery_setting,
                                             "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"));
  }
  // Empty lists are written as [] and a missing error as null, so the page finds the same fields
  // in each state.
  EXPECT_EQ(a.core.call("e2e_status").json,
            R"({"state":"signed_out","recovery":"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA",)"
            R"("approvals":[],"waiting":[],"notUpdated":[],"noKey":[],"error":null})");
  // Adding the token alone brings the whole round back, which shows that signing out hid the
  // record without erasing it.
  a.core.t.set("session_token", "tok");
  EXPECT_EQ(a.core.call("e2e_status").json,
            R"({"state":"ready","recovery":"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA",)"
            R"("approvals":[{"deviceId":-3,"name":"Desk \"2\""}],)"
            R"("waiting":[{"workspace":-5,"workspaceName":"Ops","userId":9,"email":"x@y.z",)"
            R"("reason":"code","publicKey":"pk"}],)"
            R"("notUpdated":[{"workspace":5,"workspaceName":"Ops","userId":-9,"email":"q@y.z",)"
            R"("reason":"","publicKey":""}],"noKey":["Old"],"error":"boom"})");
}

TEST_F(E2eCommands, AllowingAPcHandsItTheUserKey) {
  Pc a(service), b(service), c(service);
  for (Pc* pc : {&a, &b, &c}) pc->sign_in(service, "fay@example.com");
  ASSERT_TRUE(a.ensure());
  // This check gives B a device key on the service but not the user key, which is the state in
  // which a PC can be approved.
  ASSERT_TRUE(b.ensure());
  const std::int64_t b_id = *core::read_server_device_id(*b.core.t.state);
  const std::int64_t c_id = *core::read_server_device_id(*c.core.t.state);  // no device key yet

  // The row for C is run with A locked as well, yet the answer is about C. It fixes the order of
  // the checks: the other PC's missing key is reported before this PC's own lock.
  struct Case {
    std::int64_t device;
    bool locked;
    const char* reply;
  } refusals[] = {
      {987654, false, "That PC isn't signed in to your account."},
      {c_id, true, "That PC hasn't finished signing in yet."},
      {b_id, true, "This PC can't allow others: it's locked itself."},
  };
  for (const Case& r : refusals) {
    // An empty key store is what a locked PC looks like; the reload at the end of the row brings
    // A's keys back for the next one.
    if (r.locked) a.keys().replace({});
    auto answer = a.core.call("e2e_allow_device", "{\"device\":" + std::to_string(r.device) + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, jq(r.reply));
    a.reload();
  }

  auto allowed = a.core.call("e2e_allow_device", "{\"device\":" + std::to_string(b_id) + "}");
  EXPECT_EQ(allowed.json, "null");
  const std::string account_key = *a.keys().user_key_public_text();
  std::string b_name;
  auto listed = server::get_my_keys(a.client());
  ASSERT_TRUE(listed);
  for (const auto& d : listed->devices) {
    // The activity line uses the name the service lists, so the test reads it from there instead
    // of assuming one.
    if (d.device_id.value == b_id) b_name = d.name;
  }
  ASSERT_FALSE(b_name.empty());
  EXPECT_EQ(security_rows(a, "Allowed " + b_name + " to read your workspaces"), 1);

  // The result and the value in it are tested apart: the check can run without error and still
  // answer that the PC is locked.
  auto unlocked = b.ensure();
  ASSERT_TRUE(unlocked && *unlocked);
  EXPECT_EQ(b.keys().user_key_public_text(), account_key);
}

TEST_F(E2eCommands, DenyingAPcSignsItOutAndARefusalLeavesNoTrace) {
  Pc a(service), b(service);
  a.sign_in(service, "ivy@example.com");
  b.sign_in(service, "ivy@example.com");
  const std::int64_t b_id = *core::read_server_device_id(*b.core.t.state);
  const std::string logged = "Signed out a PC you didn't recognise";

  // No PC has this id, so the service refuses and the command must stop before it writes its
  // activity row.
  auto refused = a.core.call("e2e_deny_device", R"({"device":987654})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(security_rows(a, logged), 0);

  EXPECT_EQ(a.core.call("e2e_deny_device", "{\"device\":" + std::to_string(b_id) + "}").json,
            "null");
  EXPECT_EQ(security_rows(a, logged), 1);
  EXPECT_FALSE(server::get_my_keys(b.client()));  // B's session has ended
}

TEST_F(E2eCommands, AllowingAMemberHandsOverTheKeysOfTheKeyTheUserConfirmed) {
  Pc ann(service), bob(service);
  ann.sign_in(service, "ann@example.com");
  bob.sign_in(service, "bob@example.com");
  // Bob's check has to run before he joins, so that the service has a public key of his to list
  // for Ann to confirm.
  ASSERT_TRUE(bob.ensure());
  const std::int64_t bob_id = std::stoll(*bob.core.setting("user_id"));
  ASSERT_TRUE(ann.ensure());
  const std::int64_t ann_id = std::stoll(*ann.core.setting("user_id"));
  auto made = server::post_workspace(ann.client(), "Ops");
  ASSERT_TRUE(made);
  const server::WorkspaceId ws = made->id;
  // The workspace key of epoch 1 is made for Ann alone. Bob joins afterwards and so starts out
  // unable to read, until the command shares the key with him.
  ASSERT_TRUE(keys::new_ws_key(*ann.core.t.state, ann.client(),
                               {{server::UserId(ann_id), *ann.keys().user_key_public_text()}}, ws, 1));
  auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
  ASSERT_TRUE(invite);
  ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
  const std::string bob_key = *server::get_my_keys(bob.client())->public_key;
  std::string other_case = bob_key;
  // Flips the case of the first letter only, giving a key that differs from Bob's by as little as
  // possible. It must count as another key, so the comparison may not ignore case.
  for (char& ch : other_case) {
    if (std::isalpha(static_cast<unsigned char>(ch))) {
      ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch)
                                                                          : std::tolower(ch));
      break;
    }
  }
  const auto args = [&](std::int64_t user, const std::string& key) {
    return "{\"workspace\":" + std::to_string(ws.value) + ",\"user\":" + std::to_string(user) +
           ",\"publicKey\":" + jq(key) + "}";
  };

  // The first row uses an id no member has and must not wake the upkeep. The changed key must wake
  // it although it is refused, and so must the success.
  struct Case {
    std::int64_t user;
    std::string key;
    std::string answer;
    bool wakes;
  } cases[] = {
      {bob_id + 1000, bob_key, jq("That person isn't in this workspace."), false},
      {bob_id, other_case,
       jq("Their key changed again just now. Check with them, then try once more."), true},
      {bob_id, bob_key, "null", true},
  };
  for (const Case& c : cases) {
    (void)ann.core.t.state->services().key_wake.take();  // none stored
    EXPECT_EQ(ann.core.call("e2e_allow_member", args(c.user, c.key)).json, c.answer);
    // Taking the wake also clears it, so each row sees only what its own call caused.
    EXPECT_EQ(ann.core.t.state->services().key_wake.take(), c.wakes) << c.answer;
  }
  auto listed = server::get_workspace_keys(ann.client(), ws);
  ASSERT_TRUE(listed && listed->members.size() == 2u);
  // Bob is listed second and now holds the key of epoch 1, which only the last row can have given
  // him.
  EXPECT_EQ(listed->members[1].epochs, std::vector<std::int64_t>{1});
  auto lock = ann.core.t.state->lock_database();
  // Exactly one row for three calls: neither refusal was logged.
  EXPECT_EQ(*lock->db.query_int("SELECT COUNT(*) FROM activity WHERE kind = 'security' AND "
                                "text = 'Let bob@example.com read this workspace' AND "
                                "workspace_id = " +
                                std::to_string(ws.value)),
            1);
  // Sharing also records the confirmed key on Ann's PC as the one she trusts for Bob in this
  // workspace.
  EXPECT_EQ(core::ws_trust(*lock, ws)[server::UserId(bob_id)].public_key, bob_key);
}

TEST_F(E2eCommands, UnlockingWithTheRecoveryKey) {
  Pc a(service), c(service), lone(service);
  a.sign_in(service, "gus@example.com");
  c.sign_in(service, "gus@example.com");
  // This account signs in but never runs its key check, so the service has no backup for it.
  lone.sign_in(service, "hal@example.com");
  ASSERT_TRUE(a.ensure());
  const std::string account_key = *a.keys().user_key_public_text();
  const std::string recovery = confirmed_recovery(a);
  ASSERT_FALSE(recovery.empty());
  // The key as a hurried person would type it: ABCD-EFGH becomes abcdefgh. Unlocking must accept
  // it without dashes and in lower case.
  std::string sloppy;
  for (char ch : recovery) {
    if (ch != '-') sloppy += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }

  struct Case {
    Pc* pc;
    std::string typed;
    const char* reply;
  } cases[] = {
      {&c, "not a key", "That doesn't look like a recovery key: 32 letters and digits, in groups of four."},
      {&c, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA",
       "That recovery key doesn't fit this account. Check it, letter by letter."},
      {&lone, recovery, "Your account has no recovery key on the server."},
  };
  for (const Case& k : cases) {
    auto answer = k.pc->core.call("e2e_unlock", "{\"recovery\":" + jq(k.typed) + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, jq(k.reply)) << k.typed;
  }
  // After the refusals C still holds no user key, so a wrong key has not half unlocked it.
  EXPECT_FALSE(c.keys().user_key_public_text());

  EXPECT_EQ(c.core.call("e2e_unlock", "{\"recovery\":" + jq(sloppy) + "}").json, "null");
  EXPECT_EQ(c.keys().user_key_public_text(), account_key);
  EXPECT_EQ(security_rows(c, "Unlocked this PC with the recovery key"), 1);
  // The copy it uploaded for itself opens on its next check, from a cold key store too.
  c.reload();
  auto holds = c.ensure();
  ASSERT_TRUE(holds && *holds);
  EXPECT_EQ(c.keys().user_key_public_text(), account_key);
}

}  // namespace
}  // namespace montaro::commands
