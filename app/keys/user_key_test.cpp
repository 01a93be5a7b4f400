#include "app/keys/user_key.hpp"

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/json/writer.hpp"
#include "app/key_material/key_store.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/detail/test_pcs.hpp"
#include "app/keys/recovery.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using UserKeyTest = test_pcs::StandInTest;

TEST_F(UserKeyTest, FirstPcMakesTheKeyOthersWaitUntilACopyIsSealedToThem) {
  Pc a(service), b(service);
  a.sign_in(service, "ann@example.com");
  b.sign_in(service, "ann@example.com");

  auto made = a.ensure();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(*made);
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
  auto again = a.ensure();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(*a.keys().user_key_public_text(), account_key);

  // B registers its device key and is locked.
  auto locked = b.ensure();
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_FALSE(*locked);
  EXPECT_FALSE(b.keys().user_key_public_text());
  const auto b_device = *core::read_server_device_id(*b.core.t.state);
  const std::string b_public = public_key_text(b.device());
  mine = server::get_my_keys(a.client());
  ASSERT_TRUE(mine);
  bool listed = false;
  for (const auto& d : mine->devices) {
    if (d.device_id.value == b_device) listed = d.public_key == b_public && !d.has_copy;
  }
  EXPECT_TRUE(listed);

  // A seals the user secret to B's device key (what approving B does); B then holds the same key.
  ASSERT_EQ(a.keys().user_key_public_text(), account_key);
  auto opened_public = parse_public_key(b_public);
  ASSERT_TRUE(opened_public);
  auto own = server::get_my_keys(a.client());
  ASSERT_TRUE(own && own->my_copy);
  auto secret = open_sealed_key(a.device(), *own->my_copy, labels::user_key);
  ASSERT_TRUE(secret);
  auto copy = seal_to_key(*opened_public, secret->bytes(), labels::user_key);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(server::put_device_copy(a.client(), server::DeviceId(b_device), *copy));

  auto unlocked = b.ensure();
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_TRUE(*unlocked);
  EXPECT_EQ(b.keys().user_key_public_text(), account_key);
  // And B keeps it across a restart of its key store.
  b.reload();
  EXPECT_EQ(b.keys().user_key_public_text(), account_key);
}

TEST_F(UserKeyTest, ACopySealedToAnotherDeviceKeyLeavesThePcLocked) {
  Pc a(service), b(service);
  a.sign_in(service, "bo@example.com");
  b.sign_in(service, "bo@example.com");
  ASSERT_TRUE(a.ensure());
  ASSERT_TRUE(b.ensure());
  const auto b_device = *core::read_server_device_id(*b.core.t.state);
  // Sealed to a stranger's key, not B's.
  const Secret stranger = Secret::random();
  auto copy = seal_to_key(public_key_of(stranger), Secret::random().bytes(), labels::user_key);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(server::put_device_copy(a.client(), server::DeviceId(b_device), *copy));
  auto locked = b.ensure();
  ASSERT_TRUE(locked) << locked.error().message();
  EXPECT_FALSE(*locked);
  EXPECT_FALSE(b.keys().user_key_public_text());
}

}  // namespace
}  // namespace montaro::keys
