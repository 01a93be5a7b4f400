/*
 * Drives `Store` directly on a database file in a temporary folder, with no HTTP service around
 * it. Each test opens its own file, writes through the store and reads back through its public
 * methods, going to raw SQLite only for the schema version. Accounts come first, because devices,
 * sessions and backup codes are keyed by the ids that `create_user` and `device_for_sign_in`
 * return.
 */
#include "service/store.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::service {
namespace {

TEST(Store, KeepsAccountsDevicesAndSessionsAcrossReopening) {
  montaro::test::TempDir dir;
  const auto file = dir / "service.db";
  UserId ann;
  DeviceId pc;
  {
    // This store ends with the inner block, so the later reads come from a second opening of the
    // file.
    auto store = Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    ann = store->create_user("ann@example.com").id;
    pc = store->device_for_sign_in(ann, "PC", "ep");
    store->add_session("hash", {ann, pc}, 1);
  }
  auto store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  ASSERT_TRUE(store->user_by_email("ann@example.com").has_value());
  auto owner = store->session("hash");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->user, ann);
  EXPECT_EQ(owner->device, pc);
  auto version = store->db().query_int("PRAGMA user_version");
  ASSERT_TRUE(version.ok()) << version.error().full_text();
  // A fresh file ends at schema version 5. Raising that number in the store means changing it here
  // too.
  EXPECT_EQ(*version, 5);
}

TEST(Store, RefusesADatabaseOfANewerService) {
  montaro::test::TempDir dir;
  {
    auto db = sqlite::Db::open(dir / "service.db");
    ASSERT_TRUE(db.ok());
    // 99 is above the 5 that this service writes, so the file looks like a later one's.
    ASSERT_TRUE(db->exec("PRAGMA user_version = 99").ok());
  }
  auto store = Store::open(dir / "service.db");
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.error().full_text().find("newer service"), std::string::npos);
}

TEST(Store, DeviceBelongsToItsAccountOnly) {
  montaro::test::TempDir dir;
  auto store = Store::open(dir / "service.db");
  ASSERT_TRUE(store.ok());
  UserId ann = store->create_user("ann@example.com").id;
  UserId bob = store->create_user("bob@example.com").id;
  DeviceId pc = store->device_for_sign_in(ann, "PC", "ep");
  // The same endpoint id under another account is another device.
  EXPECT_NE(store->device_for_sign_in(bob, "PC", "ep"), pc);
  EXPECT_EQ(store->device_for_sign_in(ann, "Renamed", "ep"), pc);
  EXPECT_EQ(store->devices(ann).at(0).name, "Renamed");
  // The device exists, but under Ann. The successful deletion on the next line shows that Bob's
  // attempt left it in place.
  EXPECT_FALSE(store->delete_device(bob, pc));
  EXPECT_TRUE(store->delete_device(ann, pc));
  EXPECT_TRUE(store->devices(ann).empty());
}

TEST(Store, BackupCodeIsUsedOnce) {
  montaro::test::TempDir dir;
  auto store = Store::open(dir / "service.db");
  ASSERT_TRUE(store.ok());
  UserId ann = store->create_user("ann@example.com").id;
  store->turn_totp_on(ann, "SECRET", 5, {"h1", "h2"});
  EXPECT_EQ(store->backup_codes_left(ann), 2);
  EXPECT_TRUE(store->use_backup_code(ann, "h2"));
  EXPECT_FALSE(store->use_backup_code(ann, "h2"));
  EXPECT_EQ(store->backup_codes_left(ann), 1);
  // Switching on again replaces every backup code.
  store->turn_totp_on(ann, "OTHER", 6, {"h3"});
  EXPECT_FALSE(store->use_backup_code(ann, "h1"));
  EXPECT_EQ(store->user(ann).totp_secret, "OTHER");
  // The second switch-on also replaced the accepted step, 5 by 6.
  EXPECT_EQ(store->user(ann).totp_last_step, 6);
}

}  // namespace
}  // namespace montaro::service
