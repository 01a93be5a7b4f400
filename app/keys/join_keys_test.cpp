#include "app/keys/join_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using JoinKeysTest = test_pcs::StandInTest;

// Asking also uses the wake-up up, so a call whose answer is ignored serves to clear it.
bool woken(Pc& pc) { return pc.core.t.state->services().key_wake.take(); }

// An empty answer stands for a member without a proof. A user who is not listed at all also gives
// one, but is recorded as a test failure, so the two can't be confused.
std::optional<std::string> listed_proof(Pc& owner, server::WorkspaceId workspace,
                                        const std::string& user) {
  auto keys = server::get_workspace_keys(owner.client(), workspace);
  EXPECT_TRUE(keys) << keys.error().full_text();
  if (!keys) return std::nullopt;
  for (const server::KeyMember& member : keys->members) {
    if (std::to_string(member.user_id.value) == user) return member.proof;
  }
  ADD_FAILURE() << "not a member";
  return std::nullopt;
}

// The secret has outer spaces, a hyphen and mixed case, so trimming or changing its case on the
// way would give a different proof.
TEST_F(JoinKeysTest, AProofOfTheSecretAsGivenAndTheListedKeyOrNoneWithoutASecret) {
  // Two of these PCs sign in to the same account: one makes the account's key, and the other joins
  // without holding it.
  Pc owner(service), first(service), locked(service), plain(service);
  owner.sign_in(service, "own@example.com");
  first.sign_in(service, "jo@example.com");
  locked.sign_in(service, "jo@example.com");
  plain.sign_in(service, "pia@example.com");
  ASSERT_TRUE(owner.ensure());
  auto workspace = server::post_workspace(owner.client(), "Cuts");
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(first.ensure());

  struct Case {
    Pc* pc;
    std::optional<std::string> secret;
  } cases[] = {
      // A PC of the account that doesn't hold the user secret yet still proves with its key.
      {&locked, std::string(" Se-Cret ")},
      {&plain, std::nullopt},
  };
  for (const Case& c : cases) {
    auto invite = server::post_invite(owner.client(), workspace->id, {}, std::nullopt);
    ASSERT_TRUE(invite);
    // Accepting the code makes the account a member, which has to come before the join, as proofs
    // are listed by member.
    ASSERT_TRUE(server::post_code_accept(c.pc->client(), invite->code));
    (void)woken(*c.pc);
    auto joined = c.pc->wait(
        join_ws_keys(c.pc->core.app, *c.pc->core.t.state, c.pc->client(), workspace->id, c.secret));
    ASSERT_TRUE(joined) << joined.error().full_text();
    EXPECT_TRUE(woken(*c.pc));

    const std::string user = *c.pc->core.setting("user_id");
    auto account = server::get_my_keys(c.pc->client());
    ASSERT_TRUE(account && account->public_key);  // the account's keys exist either way
    const auto proof = listed_proof(owner, workspace->id, user);
    if (!c.secret) {
      EXPECT_FALSE(proof);
      continue;
    }
    // Shows that this PC still has no user key of its own, so the proof compared next must rest on
    // the key the service lists.
    EXPECT_FALSE(c.pc->keys().user_key_public_text());
    EXPECT_EQ(proof,
              key_material::join_proof(key_material::as_bytes(*c.secret), workspace->id.value,
                                       std::stoll(user), *account->public_key));
  }
}

// This account never accepts an invite, so the service turns its proof down. Its keys are made all
// the same, and the missing wake-up shows that waking depends on the proof being accepted.
TEST_F(JoinKeysTest, AProofTheServiceRefusesWakesNothing) {
  Pc owner(service), other(service);
  owner.sign_in(service, "own@example.com");
  other.sign_in(service, "out@example.com");
  ASSERT_TRUE(owner.ensure());
  auto workspace = server::post_workspace(owner.client(), "Closed");
  ASSERT_TRUE(workspace);
  (void)woken(other);
  auto refused = other.wait(
      join_ws_keys(other.core.app, *other.core.t.state, other.client(), workspace->id, "secret"));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(woken(other));
}

}  // namespace
}  // namespace montaro::keys
