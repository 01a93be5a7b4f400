/*
 * Checks how the PCs of an account come to hold one user key: making it, waiting for a sealed
 * copy, turning down copies that don't fit, and settling first uploads that collide. Two Pc
 * objects share only the service, so the tests read the account's state back through get_my_keys.
 * Collisions with another upload are staged by putting a key on the service first and then calling
 * detail::make_first_user_key directly. Tests that loop use a new address each time, so each pass
 * starts with an account that has no key.
 */
#include "app/keys/user_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/detail/first_user_key.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using UserKeyTest = test_pcs::StandInTest;

// The order of calls decides the roles: the first PC to call ensure on an account without a key
// makes it. A does so here, B's first call answers false, and B's second answers true once A has
// uploaded a copy for it.
TEST_F(UserKeyTest, FirstPcMakesTheKeyOthersWaitUntilACopyIsSealedToThem) {
  Pc a(service), b(service);
  a.sign_in(service, "ann@example.com");
  b.sign_in(service, "ann@example.com");

  auto made = a.ensure();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(*made);
  // Kept as the reference that A's second call and B's unlocked key are compared with.
  const std::string account_key = *a.keys().user_key_public_text();
  auto mine = server::get_my_keys(a.client());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->public_key, account_key);
  ASSERT_TRUE(mine->recovery);
  EXPECT_TRUE(a.core.setting("user_id").has_value());
  {
    // The pending recovery key became the confirmed one: it opens the uploaded backup.
    auto connection = a.core.t.state->lock_database();
    auto confirmed = read_recovery_setting(*connection, k_recovery_setting);
    ASSERT_TRUE(confirmed && *confirmed);
    auto pending = read_recovery_setting(*connection, k_pending_recovery_setting);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
  }
  // The second call finds the cached secret equal to the account's key and must not make another.
  auto again = a.ensure();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(*a.keys().user_key_public_text(), account_key);

  // B registers its device key and is locked.
  auto locked = b.ensure();
  // Being locked is an answer, not an error: the result succeeds and holds false.
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_FALSE(*locked);
  EXPECT_FALSE(b.keys().user_key_public_text());
  const auto b_device = *core::read_server_device_id(*b.core.t.state);
  const std::string b_public = public_key_text(b.device());
  mine = server::get_my_keys(a.client());
  ASSERT_TRUE(mine);
  bool listed = false;
  for (const auto& d : mine->devices) {
    // B's entry must show the device key that ensure uploaded and no copy yet. If B isn't listed
    // at all, the flag stays false.
    if (d.device_id.value == b_device) listed = d.public_key == b_public && !d.has_copy;
  }
  EXPECT_TRUE(listed);

  // A seals the user secret to B's device key (what approving B does); B then holds the same key.
  ASSERT_EQ(a.keys().user_key_public_text(), account_key);
  auto opened_public = key_material::parse_public_key(b_public);
  ASSERT_TRUE(opened_public);
  auto own = server::get_my_keys(a.client());
  ASSERT_TRUE(own && own->my_copy);
  // Taking the secret from A's uploaded copy, not from its cache, also shows that this copy opens
  // with A's device secret.
  auto secret = open_sealed_key(a.device(), *own->my_copy, key_material::labels::user_key);
  ASSERT_TRUE(secret);
  auto copy =
      key_material::seal_to_key(*opened_public, secret->bytes(), key_material::labels::user_key);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(server::put_device_copy(a.client(), server::DeviceId(b_device), *copy));

  // B picks the copy up only by asking the service again in a new call.
  auto unlocked = b.ensure();
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_TRUE(*unlocked);
  EXPECT_EQ(b.keys().user_key_public_text(), account_key);
  // And B keeps it across a restart of its key store.
  b.reload();
  // After the reload this key can come only from the row that hold_user_key stored.
  EXPECT_EQ(b.keys().user_key_public_text(), account_key);
}

// A copy that B's device secret can't open must count as no copy, so ensure still succeeds and
// answers false.
TEST_F(UserKeyTest, ACopySealedToAnotherDeviceKeyLeavesThePcLocked) {
  Pc a(service), b(service);
  a.sign_in(service, "bo@example.com");
  b.sign_in(service, "bo@example.com");
  ASSERT_TRUE(a.ensure());
  // Checks only that the call had no error; its value is false here, as B has no copy yet. The
  // call also registers B's device key.
  ASSERT_TRUE(b.ensure());
  const auto b_device = *core::read_server_device_id(*b.core.t.state);
  // Sealed to a stranger's key, not B's.
  const key_material::Secret stranger = key_material::Secret::random();
  // The content is a random key as well, but opening fails before it is looked at. A copy that
  // opens to the wrong key is tested further down.
  auto copy =
      key_material::seal_to_key(public_key_of(stranger), key_material::Secret::random().bytes(),
                                key_material::labels::user_key);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(server::put_device_copy(a.client(), server::DeviceId(b_device), *copy));
  auto locked = b.ensure();
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_FALSE(*locked);
  EXPECT_FALSE(b.keys().user_key_public_text());
}

// What another process of this PC (same data folder, same session) uploads as the account's first
// key between this process asking and uploading: a copy sealed to the device key, with a backup
// made with the recovery key waiting in the shared database.
key_material::Secret upload_as_other_process(Pc& pc) {
  const key_material::Secret user = key_material::Secret::random();
  auto recovery = [&] {
    auto connection = pc.core.t.state->lock_database();
    return pending_recovery_key(*connection);
  }();
  // EXPECT is used because gtest's ASSERT macros return without a value, which a function
  // returning a Secret can't do.
  EXPECT_TRUE(recovery);
  auto copy = key_material::seal_to_key(public_key_of(pc.device()), user.bytes(),
                                        key_material::labels::user_key);
  EXPECT_TRUE(copy);
  EXPECT_TRUE(server::put_my_keys(
      pc.client(), {public_key_text(user), recovery_backup(*recovery, user), *copy, false}));
  // Neither the cache nor the key rows of `pc` were given this secret, so the caller can tell it
  // apart from one that make_first_user_key makes itself.
  return user;
}

// A's cache is empty, so make_first_user_key tries to upload a new random secret. The service
// refuses it, and A must end up with the secret from the earlier upload instead.
TEST_F(UserKeyTest, AFirstUploadRefusedForAKeyThisPcAlreadyMadeOpensThatKey) {
  Pc a(service);
  a.sign_in(service, "cy@example.com");
  const key_material::Secret other = upload_as_other_process(a);

  // Called directly because ensure would first see that the account has a key and never try the
  // upload.
  auto held = detail::make_first_user_key(*a.core.t.state, a.client(), a.device());
  ASSERT_TRUE(held) << held.error().full_text();
  EXPECT_TRUE(*held);
  EXPECT_EQ(a.keys().user_secret(), other);
  auto mine = server::get_my_keys(a.client());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->public_key, public_key_text(other));
  {
    // The recovery key both processes shared opens the account's backup: it is confirmed.
    auto connection = a.core.t.state->lock_database();
    auto confirmed = read_recovery_setting(*connection, k_recovery_setting);
    ASSERT_TRUE(confirmed && *confirmed);
    auto pending = read_recovery_setting(*connection, k_pending_recovery_setting);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
  }
  // Shows that the fallback stored the key in the database and not just in memory.
  a.reload();
  EXPECT_EQ(a.keys().user_secret(), other);
}

// In each case the account has a key but A has no usable copy of it, so open_after_failed_upload
// must return the upload's own error and leave the PC as it was.
TEST_F(UserKeyTest, AFirstUploadRefusedForAKeyThisPcCantOpenFailsAndChangesNothing) {
  struct Case {
    const char* name;
    // Gives the account its key behind A's back.
    std::function<void(Pc& a, Pc& b)> make_key;
  };
  const Case cases[] = {
      {"another PC made it: no copy for A", [](Pc&, Pc& b) { ASSERT_TRUE(b.ensure()); }},
      {"A's copy is sealed to another device key",
       [](Pc& a, Pc&) {
         // The account's public key does belong to this secret; only the sealing is wrong, as the
         // secret of the key it is sealed to is thrown away at once.
         const key_material::Secret user = key_material::Secret::random();
         auto copy = key_material::seal_to_key(public_key_of(key_material::Secret::random()),
                                               user.bytes(), key_material::labels::user_key);
         ASSERT_TRUE(copy);
         // The text "backup" can stand in for a real backup because no copy opens, so the recovery
         // key is never checked against it.
         ASSERT_TRUE(server::put_my_keys(a.client(), {public_key_text(user), "backup", *copy, false}));
       }},
      {"A's copy holds another key than the account's",
       [](Pc& a, Pc&) {
         // This copy opens with A's device secret and has the right length, so only the comparison
         // of public keys in open_my_copy can turn it down.
         auto copy = key_material::seal_to_key(public_key_of(a.device()),
                                               key_material::Secret::random().bytes(),
                                               key_material::labels::user_key);
         ASSERT_TRUE(copy);
         ASSERT_TRUE(server::put_my_keys(
             a.client(),
             {public_key_text(key_material::Secret::random()), "backup", *copy, false}));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pc a(service), b(service);
    // The service is shared by all passes, so each gets its own account: dee0, dee1 and dee2.
    const std::string email = "dee" + std::to_string(n++) + "@example.com";
    a.sign_in(service, email);
    b.sign_in(service, email);
    c.make_key(a, b);
    auto before = server::get_my_keys(a.client());
    // Also catches a failed ASSERT inside make_key, which leaves only the lambda and not the test.
    ASSERT_TRUE(before && before->public_key);

    auto held = detail::make_first_user_key(*a.core.t.state, a.client(), a.device());
    ASSERT_FALSE(held);
    // This is the refusal of the upload itself, not an error from opening the copy.
    EXPECT_EQ(base::error_text(held.error()), "This account already has a user key.");
    auto after = server::get_my_keys(a.client());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->public_key, before->public_key);
    EXPECT_EQ(after->recovery, before->recovery);
    EXPECT_FALSE(a.keys().user_secret());
    // Covers the database as well as memory. A failed query would count as held, so false means
    // that no row was found.
    EXPECT_FALSE(ever_held_user_key(*a.core.t.state));
    auto connection = a.core.t.state->lock_database();
    auto pending = read_recovery_setting(*connection, k_pending_recovery_setting);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);  // still waiting for a backup of its own
  }
}

TEST_F(UserKeyTest, TwoCallsAtOnceOnAFreshAccountBothEndHoldingTheOneKey) {
  // Which thread gets its turn first can vary, so the race is repeated, each time on a new
  // account.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Pc a(service);
    a.sign_in(service, "eve" + std::to_string(run) + "@example.com");
    // Both start as errors, so a call that never stored its result would fail the checks below.
    base::Result<bool> first = base::fail("not run"), second = base::fail("not run");
    std::thread beside([&] { first = a.ensure(); });
    second = a.ensure();
    // Must come before `first` is read, since the other thread writes it. No ASSERT may stand
    // between starting the thread and this join: leaving early would destroy a running thread,
    // which ends the program.
    beside.join();
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_TRUE(*first && *second);
    auto mine = server::get_my_keys(a.client());
    ASSERT_TRUE(mine && mine->public_key);
    // Whichever call came first, the PC must hold the key the service lists, not one of its own
    // that lost.
    EXPECT_EQ(a.keys().user_key_public_text(), mine->public_key);
  }
}

}  // namespace
}  // namespace montaro::keys
