/*
 * Tests the settings table against a real database file and a real key file, both in a temporary
 * folder. The tests look at each value from two sides: through `read_setting`, as the program sees
 * it, and in the raw column or the bytes on disk, where secrets must not show. Opening the
 * database a second time stands for a restart, since it brings a new protector that has to load
 * its key from the file again.
 */
#include "app/core/settings.hpp"

#include <gtest/gtest.h>

#include "base/testing/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives each test its own folder, database path and key path. Neither file exists until something
// needs it, so a test can also check that no key was made.
class Settings : public ::testing::Test {
 protected:
  Database open() {
    auto db = open_database(file_);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full_text());
    // The protector is new on each call and starts without a key in memory, while the key path
    // stays the same. Values sealed through one connection can therefore be opened through the
    // next.
    return Database{std::move(db).value(),
                    std::make_shared<SecretProtector>(std::make_unique<FileKeyStore>(key_file_))};
  }

  std::string stored_value(Database& connection, std::string_view key) {
    // Reads the column directly, because `read_setting` would open the value or, for a clear
    // secret, rewrite it.
    auto statement = connection.db.prepare("SELECT value FROM settings WHERE key = ?1");
    EXPECT_TRUE(statement->bind(1, key).ok());
    EXPECT_TRUE(*statement->step());
    return *statement->column_text(0);
  }

  // The database file and its write-ahead log, as they are on disk now.
  std::string file_bytes() {
    // A fresh commit may sit in the log alone until a checkpoint moves it, so searching only the
    // main file could miss text that is already on disk.
    std::string bytes = test::read_file(file_);
    if (fs::exists(fs::path(file_.string() + "-wal")))
      bytes += test::read_file(file_.string() + "-wal");
    return bytes;
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir dir_;
  fs::path file_ = dir_ / "montaro.db";
  fs::path key_file_ = dir_ / "config" / "montaro" / "protection.key";
};

TEST_F(Settings, ReadWriteDelete) {
  Database connection = open();
  EXPECT_EQ(*read_setting(connection, "downloads_root"), std::nullopt);
  ASSERT_TRUE(write_setting(connection, "downloads_root", "/a").ok());
  ASSERT_TRUE(write_setting(connection, "downloads_root", "/b").ok());
  EXPECT_EQ(*read_setting(connection, "downloads_root"), "/b");
  // The second write took the conflict branch of the upsert and replaced the value; the count of 1
  // shows that no second row was added.
  EXPECT_EQ(*connection.db.query_int("SELECT count(*) FROM settings"), 1);
  ASSERT_TRUE(delete_setting(connection, "downloads_root").ok());
  EXPECT_EQ(*read_setting(connection, "downloads_root"), std::nullopt);
  EXPECT_TRUE(delete_setting(connection, "downloads_root").ok());
  EXPECT_TRUE(delete_setting(connection, "never_written").ok());
}

TEST_F(Settings, KeysAreExactText) {
  Database connection = open();
  // The quotes would break the statement if the key were pasted into the SQL; it is bound as a
  // parameter instead.
  ASSERT_TRUE(write_setting(connection, "rlib:4:Film 'A'", "x").ok());
  ASSERT_TRUE(write_setting(connection, "", "empty key").ok());
  ASSERT_TRUE(write_setting(connection, "unicode:é", "").ok());
  EXPECT_EQ(*read_setting(connection, "rlib:4:Film 'A'"), "x");
  EXPECT_EQ(*read_setting(connection, ""), "empty key");
  // An empty value is still a value, and must not be confused with the none of an absent key.
  EXPECT_EQ(*read_setting(connection, "unicode:é"), "");
  EXPECT_EQ(*read_setting(connection, "rlib:4:film 'a'"), std::nullopt);
}

TEST_F(Settings, DatabaseErrorsReachTheCaller) {
  Database connection = open();
  // Without its table each statement fails in SQLite, which shows that a database error is not
  // turned into an absent value.
  ASSERT_TRUE(connection.db.exec("DROP TABLE settings").ok());
  auto read = read_setting(connection, "k");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().full_text(), "no such table: settings");
  EXPECT_FALSE(write_setting(connection, "k", "v").ok());
  EXPECT_FALSE(delete_setting(connection, "k").ok());
}

TEST_F(Settings, SecretKeysAreTheListedOnes) {
  for (const char* key : {"session_token", "e2e_recovery", "e2e_recovery_next", "obs_password",
                          "dock_token", "twitch_access", "twitch_refresh"}) {
    EXPECT_TRUE(is_secret_setting(key)) << key;
  }
  // Near misses: "twitch_login" shares a prefix with two secret keys, and "Session_token" differs
  // from a listed one by case alone.
  for (const char* key :
       {"user_email", "server_url", "twitch_login", "obs_port", "Session_token"}) {
    EXPECT_FALSE(is_secret_setting(key)) << key;
  }
}

TEST_F(Settings, SessionTokenNeverReachesTheFileInClear) {
  const std::string token = "tok_6f1c2b9e0d4a47c3b8e5a2f19d7c3e60";
  {
    Database connection = open();
    ASSERT_TRUE(write_setting(connection, "session_token", token).ok());
    EXPECT_EQ(*read_setting(connection, "session_token"), token);
    EXPECT_TRUE(stored_value(connection, "session_token").starts_with(k_protected_marker));
    const std::string on_disk = file_bytes();
    // Confirms that the log existed at this point, so the bytes searched here really included it.
    EXPECT_TRUE(fs::exists(fs::path(file_.string() + "-wal")));
    EXPECT_EQ(on_disk.find(token), std::string::npos);
    // Also searches for the 16 characters after "tok_", which would catch a token stored in pieces
    // or without its prefix.
    EXPECT_EQ(on_disk.find(token.substr(4, 16)), std::string::npos);
  }
  // Closing checkpoints the log into the main file; still nothing in clear.
  EXPECT_EQ(file_bytes().find(token), std::string::npos);
  Database again = open();
  EXPECT_EQ(*read_setting(again, "session_token"), token);
}

TEST_F(Settings, ClearSecretLeftByAnOlderProgramIsReadAndProtectedOnTheNextWrite) {
  Database connection = open();
  // Inserted by SQL to get past `write_setting`, which would have protected the value.
  ASSERT_TRUE(
      connection.db.exec("INSERT INTO settings VALUES ('session_token', 'old-clear')").ok());
  // This read returns the clear text and also writes it back protected, so the write that follows
  // replaces a row that is already sealed.
  EXPECT_EQ(*read_setting(connection, "session_token"), "old-clear");
  ASSERT_TRUE(write_setting(connection, "session_token", "new-token").ok());
  EXPECT_NE(stored_value(connection, "session_token"), "new-token");
  EXPECT_EQ(*read_setting(connection, "session_token"), "new-token");
}

TEST_F(Settings, WithTheKeyGoneProtectedValuesReadAsAbsent) {
  {
    Database connection = open();
    ASSERT_TRUE(write_setting(connection, "session_token", "token").ok());
    ASSERT_TRUE(write_setting(connection, "dock_token", "dock").ok());
    ASSERT_TRUE(write_setting(connection, "user_email", "ann@example.com").ok());
  }
  // Removed after the first connection is closed, because its protector still had the key in
  // memory and could have gone on opening values.
  fs::remove(key_file_);
  base::testing::LogCapture log;
  Database connection = open();
  for (const char* key : {"session_token", "dock_token"}) {
    auto value = read_setting(connection, key);
    // The read itself succeeds and its value is none. Callers see a secret they can't open as a
    // setting that isn't there, not as a failed query.
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, std::nullopt) << key;
  }
  EXPECT_EQ(*read_setting(connection, "user_email"), "ann@example.com");
  EXPECT_TRUE(
      log.contains("the protection key is missing from the key file " + key_file_.string()));
  // Two failed reads must not have made a new key; that is left to the next write of a secret.
  EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(Settings, DamagedProtectedValueReadsAsAbsent) {
  Database connection = open();
  // The three values fail at different points: the first decodes to no bytes at all, the second is
  // not base64 and is passed on as empty, and "AAAA" decodes to three bytes, too few for a
  // protected value.
  for (const char* stored : {"protected:", "protected:!!not base64!!", "protected:AAAA"}) {
    SCOPED_TRACE(stored);
    auto statement = connection.db.prepare(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('obs_password', ?1)");
    ASSERT_TRUE(statement->bind(1, stored).ok());
    ASSERT_TRUE(statement->run().ok());
    EXPECT_EQ(*read_setting(connection, "obs_password"), std::nullopt);
  }
}

TEST_F(Settings, ProtectionIsOnlyForSecretKeys) {
  Database connection = open();
  // The text begins with the marker, but the key is not secret, so neither the write nor the read
  // may treat it as protected.
  ASSERT_TRUE(write_setting(connection, "user_email", "protected:looks-marked").ok());
  EXPECT_EQ(stored_value(connection, "user_email"), "protected:looks-marked");
  EXPECT_EQ(*read_setting(connection, "user_email"), "protected:looks-marked");
  EXPECT_FALSE(fs::exists(key_file_));  // no key is made before a secret needs one
}

TEST_F(Settings, StoredKeysAreProtectedInTheirColumn) {
  const base::Bytes key(32, 0x4b);
  {
    Database connection = open();
    auto sealed = protect_secret(*connection.secrets, key);
    ASSERT_TRUE(sealed.ok());
    // Epoch 1 gets the sealed key and epoch 0 a bare 32-byte one, so both forms stand side by side
    // in the same column.
    auto insert = connection.db.prepare(
        "INSERT INTO e2e_keys (kind, id, epoch, secret) VALUES ('ws', 4, 1, ?1), ('ws', 4, 0, ?2)");
    ASSERT_TRUE(insert->bind_blob(1, *sealed).ok());
    ASSERT_TRUE(insert->bind_blob(2, base::Bytes(32, 0x11)).ok());  // as an older program stored it
    ASSERT_TRUE(insert->run().ok());
    EXPECT_EQ(file_bytes().find(std::string(32, 0x4b)), std::string::npos);
  }
  Database connection = open();
  // The descending order returns the sealed row first and the clear one second, as the checks
  // below expect.
  auto rows = connection.db.prepare("SELECT secret FROM e2e_keys ORDER BY epoch DESC");
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(read_stored_key(*connection.secrets, *rows->column_blob(0)), key);
  ASSERT_TRUE(*rows->step());
  // Exactly 32 bytes, so the value is taken as it is and never reaches the protector.
  EXPECT_EQ(read_stored_key(*connection.secrets, *rows->column_blob(0)), base::Bytes(32, 0x11));
}

TEST_F(Settings, UserProtectionKeepsItsKeyInTheConfigFolder) {
  test::EnvGuard config("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  // With neither variable set no session bus is found and the key goes to the file; otherwise the
  // test could use the keyring of whoever runs it.
  test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::EnvGuard runtime("XDG_RUNTIME_DIR", std::nullopt);
  auto protector = user_secret_protector();
  ASSERT_TRUE(protector.ok());
  // Takes just the database from `open()` and pairs it with the user's protector, so the key comes
  // from the XDG folder and not from `key_file_`.
  auto connection = Database{std::move(open().db), *protector};
  ASSERT_TRUE(write_setting(connection, "twitch_access", "access").ok());
  EXPECT_EQ(*read_setting(connection, "twitch_access"), "access");
  EXPECT_TRUE(fs::exists(dir_ / "xdg" / "montaro" / "protection.key"));
}

}  // namespace
}  // namespace montaro::core
