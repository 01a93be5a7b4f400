/*
 * Pins down how a recovery key becomes text and is read back, how the user secret is sealed under
 * it, how its two settings change and what the saved file holds. The text and backup tests need no
 * state. The settings tests use a database and follow a key from `pending_recovery_key` through
 * `confirm_recovery_key` into `e2e_recovery`. Exact strings and labels matter here, because a key
 * on paper or a backup on the service has to stay readable after the code changes.
 */
#include "app/keys/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/testing/test_bytes.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::keys {
namespace {

// A fixed, recognisable key: byte i is `first + i * 7`, cut to 8 bits. `recovery_of(3)` gives 3,
// 10, 17 and so on up to 136, and different starts give different keys.
key_material::RecoveryKey recovery_of(std::uint8_t first) {
  base::Bytes bytes(key_material::RecoveryKey::size);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(first + i * 7);
  return *key_material::RecoveryKey::from(bytes);
}

// Reads the row itself, past the unprotecting in `read_recovery_setting`, which returns none both
// for a missing row and for an unreadable one. Tests use this to see that a row is really gone, or
// what its stored form looks like.
std::optional<std::string> raw_setting(core::Database& connection, std::string_view key) {
  auto statement = connection.db.prepare("SELECT value FROM settings WHERE key = ?1");
  EXPECT_TRUE(statement->bind(1, key));
  if (!*statement->step()) return std::nullopt;
  return *statement->column_text(0);
}

TEST(RecoveryKeyText, FormatsAsEightGroupsOfFour) {
  // 20 bytes are 160 bits, so 32 characters of 5 bits with no padding. All-zero bits give "A"
  // (value 0) and all-one bits give "7" (value 31), the two ends of the alphabet.
  EXPECT_EQ(format_recovery_key(*key_material::RecoveryKey::from(base::Bytes(20, 0))),
            "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
  EXPECT_EQ(format_recovery_key(*key_material::RecoveryKey::from(base::Bytes(20, 0xFF))),
            "7777-7777-7777-7777-7777-7777-7777-7777");
  // RFC 4648's "foobar" example, padded out to 20 bytes with zeros.
  base::Bytes foobar = {'f', 'o', 'o', 'b', 'a', 'r'};
  // The six letters are 48 bits: nine whole characters and 3 bits over. Those bits, 010, are
  // filled up by the zeros that follow to 01000, which is 8 or "I"; from there on it is all "A".
  foobar.resize(20, 0);
  EXPECT_EQ(format_recovery_key(*key_material::RecoveryKey::from(foobar)),
            "MZXW-6YTB-OIAA-AAAA-AAAA-AAAA-AAAA-AAAA");
  const std::string text = format_recovery_key(recovery_of(3));
  // 32 characters and the 7 hyphens between eight groups.
  EXPECT_EQ(text.size(), 39u);
}

TEST(RecoveryKeyText, ParsesWhatUsersType) {
  const key_material::RecoveryKey key = recovery_of(11);
  const std::string text = format_recovery_key(key);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  std::string bare = text;
  std::erase(bare, '-');
  std::string spaced;
  // Breaks the text at places that don't match the groups of four: a newline after index 2, a
  // space after index 5, and so on in turn. The last index, 31, gets no separator.
  for (std::size_t i = 0; i < bare.size(); ++i) {
    spaced += bare[i];
    if (i % 3 == 2) spaced += i % 2 ? " " : "\n";
  }
  // The first three characters are overwritten, so these two texts no longer stand for `key`. They
  // are therefore compared with each other rather than with it.
  const std::string zero = std::string("OIB") + bare.substr(3);  // as typed: 0, 1, 8
  const std::string typed = std::string("018") + bare.substr(3);

  for (const std::string& variant : {text, lower, bare, spaced, " " + text + "\r\n", text + "!?"}) {
    auto parsed = parse_recovery_key(variant);
    ASSERT_TRUE(parsed) << variant;
    EXPECT_EQ(*parsed, key) << variant;
  }
  EXPECT_EQ(parse_recovery_key(typed), parse_recovery_key(zero));
  // Two refusals would also compare equal, so this shows that the lookalike digits were really
  // accepted.
  EXPECT_TRUE(parse_recovery_key(typed));

  const struct {
    std::string text;
  } refused[] = {
      {bare.substr(1)},        // 31 significant characters
      {bare + "A"},            // 33
      {"9" + bare.substr(1)},  // outside the alphabet
      {""},
      {"\xc3\x84" + bare.substr(1)},  // a non-ASCII letter is dropped: 31 left
  };
  // Only 32 significant characters make 160 bits; 31 give 155 and 33 give 165. A wrong length is
  // refused, not padded or cut, so a mistyped key can't quietly become another one.
  for (const auto& r : refused) EXPECT_FALSE(parse_recovery_key(r.text)) << r.text;
  EXPECT_TRUE(parse_recovery_key("\xc3\x84" + bare));  // dropped, the 32 remain
}

TEST(RecoveryBackup, IsTheUserSecretSealedUnderTheWrappingKey) {
  const key_material::RecoveryKey key = recovery_of(1);
  const key_material::Secret user = key_material::testing::counting_secret(5);
  const std::string backup = recovery_backup(key, user);
  // 96 base64url characters carry 72 bytes: the 32-byte secret and 40 bytes that sealing adds.
  EXPECT_EQ(backup.size(), 96u);
  auto box = key_material::base64url_decode(backup);
  // Opened with the primitives instead of `open_recovery_backup`, so a change made to sealing and
  // opening alike would still fail here. Such a change would lock users out of backups the service
  // already keeps.
  auto opened = aead_open(recovery_wrapping_key(key), *box,
                          key_material::as_bytes(key_material::labels::recovery));
  ASSERT_TRUE(opened);
  EXPECT_EQ(key_material::testing::to_hex(opened->bytes()),
            key_material::testing::to_hex(user.bytes()));
  // Salt, key bytes and info text all feed the derivation; changing one of them gives a different
  // wrapping key.
  EXPECT_EQ(recovery_wrapping_key(key),
            key_material::hkdf_sha256(key_material::as_bytes(key_material::labels::recovery_salt),
                                      key.bytes(),
                                      key_material::as_bytes(key_material::labels::recovery_info)));
}

class RecoverySettings : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no setting carries over from one test to the
  // next.
  test::TestState t;
};

TEST_F(RecoverySettings, PendingKeyStaysTheSameUntilConfirmed) {
  auto connection = t.state->lock_database();
  auto first = pending_recovery_key(*connection);
  ASSERT_TRUE(first);
  auto second = pending_recovery_key(*connection);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);

  // The key is never in the database in clear.
  const auto stored = raw_setting(*connection, k_pending_recovery_setting);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(format_recovery_key(*first)), std::string::npos);
  std::string bare = format_recovery_key(*first);
  // The parser takes the key without hyphens too, so that form would give it away just as well.
  std::erase(bare, '-');
  EXPECT_EQ(stored->find(bare), std::string::npos);
  EXPECT_EQ(*read_recovery_setting(*connection, k_pending_recovery_setting),
            format_recovery_key(*first));
}

TEST_F(RecoverySettings, AnUnreadablePendingValueIsReplaced) {
  auto connection = t.state->lock_database();
  ASSERT_TRUE(connection->db.exec(
      "INSERT INTO settings (key, value) VALUES ('e2e_recovery_next', 'protected:AAAA')"));
  // The outer result succeeds and the inner optional is empty: an unreadable value counts as
  // absent, not as an error. That is what lets `pending_recovery_key` make a new key below.
  EXPECT_FALSE(*read_recovery_setting(*connection, k_pending_recovery_setting));
  auto key = pending_recovery_key(*connection);
  ASSERT_TRUE(key);
  EXPECT_EQ(*read_recovery_setting(*connection, k_pending_recovery_setting),
            format_recovery_key(*key));
}

TEST_F(RecoverySettings, ReadsAClearTextAndTheBase64urlProtectedForm) {
  auto connection = t.state->lock_database();
  const std::string text = format_recovery_key(recovery_of(9));
  // Joining the text into the SQL works because base32 characters and hyphens never contain a
  // quote; the same holds for the base64url value further down.
  ASSERT_TRUE(connection->db.exec("INSERT INTO settings (key, value) VALUES ('e2e_recovery', '" +
                                  text + "')"));
  EXPECT_EQ(*read_recovery_setting(*connection, k_recovery_setting), text);

  auto protected_text = core::protect_secret(*connection->secrets, key_material::as_bytes(text));
  ASSERT_TRUE(protected_text);
  ASSERT_TRUE(connection->db.exec("UPDATE settings SET value = '" +
                                  key_material::base64url_encode(*protected_text) +
                                  "' WHERE key = 'e2e_recovery'"));
  EXPECT_EQ(*read_recovery_setting(*connection, k_recovery_setting), text);

  ASSERT_TRUE(
      connection->db.exec("UPDATE settings SET value = 'nonsense' WHERE key = 'e2e_recovery'"));
  EXPECT_FALSE(*read_recovery_setting(*connection, k_recovery_setting));
  // This row was never written, and a missing row reads the same as the unreadable one above.
  EXPECT_FALSE(*read_recovery_setting(*connection, "e2e_recovery_next"));
}

TEST_F(RecoverySettings, ConfirmMovesThePendingKeyOnlyForItsOwnBackup) {
  auto connection = t.state->lock_database();
  const key_material::Secret user = key_material::testing::counting_secret(5);
  auto pending = pending_recovery_key(*connection);
  ASSERT_TRUE(pending);
  const std::string text = format_recovery_key(*pending);

  const std::optional<std::string> no_change[] = {
      std::nullopt,
      recovery_backup(recovery_of(77), user),  // made with another key
      "not base64!",
      "",
  };
  // The cases share one pending key, so a case that moved or replaced it would also show up in the
  // rounds after it.
  for (const auto& backup : no_change) {
    ASSERT_TRUE(confirm_recovery_key(*connection, backup));
    EXPECT_EQ(*read_recovery_setting(*connection, k_pending_recovery_setting), text);
    EXPECT_FALSE(*read_recovery_setting(*connection, k_recovery_setting));
  }

  // The space and newline around the backup must not stop it from decoding.
  ASSERT_TRUE(confirm_recovery_key(*connection, " " + recovery_backup(*pending, user) + "\n"));
  // Checked on the raw row: the pending setting has to be deleted, not just left unreadable.
  EXPECT_FALSE(raw_setting(*connection, k_pending_recovery_setting));
  EXPECT_EQ(*read_recovery_setting(*connection, k_recovery_setting), text);
  const auto stored = raw_setting(*connection, k_recovery_setting);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(text), std::string::npos);

  // Nothing pending: nothing to do.
  EXPECT_TRUE(confirm_recovery_key(*connection, recovery_backup(*pending, user)));
  EXPECT_EQ(*read_recovery_setting(*connection, k_recovery_setting), text);
}

TEST_F(RecoverySettings, AnyBackupThatOpensConfirms) {
  auto connection = t.state->lock_database();
  auto pending = pending_recovery_key(*connection);
  ASSERT_TRUE(pending);
  // Seals 3 bytes instead of a 32-byte secret. `open_recovery_backup` returns none for such a
  // backup, yet it does open with the key, and that alone is what confirming asks for.
  const std::string short_backup = key_material::base64url_encode(
      aead_seal(recovery_wrapping_key(*pending), base::Bytes(3, 1),
                key_material::as_bytes(key_material::labels::recovery)));
  ASSERT_TRUE(confirm_recovery_key(*connection, short_backup));
  EXPECT_TRUE(*read_recovery_setting(*connection, k_recovery_setting));
  EXPECT_FALSE(*read_recovery_setting(*connection, k_pending_recovery_setting));
}

TEST(RecoveryFile, HoldsExactlyTheSavedText) {
  const std::string key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567";
  const std::string expected =
      "Montaro recovery key\r\n"
      "\r\n"
      "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567\r\n"
      "\r\n"
      "Keep this somewhere safe. If you ever lose all your PCs, it's the only way back into your "
      "workspaces. Montaro can't reset it.\r\n";
  EXPECT_EQ(recovery_key_file_text(key), expected);

  test::TempDir dir;
  const auto file = dir / std::string(k_recovery_key_file_name);
  EXPECT_EQ(file.filename(), "Montaro recovery key.txt");
  // Longer than the new text, so if the file were overwritten without being cut short, the old
  // tail would break the comparison.
  test::write_file(file,
                   "an older, longer content than the key file itself ......................"
                   "..........................................................................");
  ASSERT_TRUE(write_recovery_key_file(file, key));
  EXPECT_EQ(test::read_file(file), expected);
  EXPECT_TRUE(test::read_file(file).starts_with("Montaro recovery key\r\n\r\n"));

  const auto fresh = dir / "fresh.txt";
  ASSERT_TRUE(write_recovery_key_file(fresh, key));
  // A newly created file is readable and writable by its owner alone, since it holds the key in
  // clear.
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The parent folder doesn't exist and isn't created; the system's reason becomes part of the
  // message.
  auto refused = write_recovery_key_file(dir / "missing" / "x.txt", key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Couldn't save it there: No such file or directory");
}

}  // namespace
}  // namespace montaro::keys
