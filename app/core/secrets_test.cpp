/*
 * Runs the key stores and `SecretProtector` against real files in a temporary folder. A protector
 * is built on a key file that need not exist yet, and the first `protect` makes the key there.
 * Because a protector keeps the key it has loaded, a second protector on the same path stands for
 * the next run of the program and has to read the file again. The last tests steer the choice of
 * store and the default path through environment variables.
 */
#include "app/core/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

base::Bytes bytes_of(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

SecretProtector file_protector(const fs::path& key_file) {
  // `SecretProtector` holds a mutex and so can be neither copied nor moved. Returning it by value
  // works because the object is built directly in the caller's variable; naming it first and
  // returning the name would not compile.
  return SecretProtector(std::make_unique<FileKeyStore>(key_file));
}

TEST(Secrets, ProtectedValuesComeBackAndAreNeverKeySized) {
  TempDir dir;
  auto protector = file_protector(dir / "montaro" / "protection.key");
  // The sizes include the empty value and 32 itself, the length of a clear key. A sealed result of
  // 32 bytes would be taken by `read_stored_key` as a key stored in clear and handed back still
  // sealed.
  for (std::size_t size = 0; size <= 64; ++size) {
    SCOPED_TRACE(size);
    const base::Bytes clear(size, static_cast<std::uint8_t>(size));
    auto sealed = protect_secret(protector, clear);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full_text();
    EXPECT_NE(sealed->size(), ProtectionKey::size);
    auto opened = unprotect_secret(protector, *sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    EXPECT_EQ(*opened, clear);
  }
}

TEST(Secrets, SameValueProtectsDifferentlyEachTime) {
  TempDir dir;
  auto protector = file_protector(dir / "k");
  // Both calls use the same key and the same text, so the difference has to come from something
  // fresh in each call. Equal results would show which stored values are the same.
  EXPECT_NE(*protector.protect(bytes_of("token")), *protector.protect(bytes_of("token")));
}

TEST(Secrets, KeyFileIsMadeOnceOwnerOnlyAndReusedByTheNextRun) {
  TempDir dir;
  const fs::path key_file = dir / "config" / "montaro" / "protection.key";
  base::Bytes sealed;
  {
    // The scope drops the first protector and the key it keeps in memory, so what follows depends
    // on the file alone.
    auto protector = file_protector(key_file);
    sealed = *protector.protect(bytes_of("secret"));
  }
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  // `st_mode` also carries the file type; the mask leaves the nine permission bits to compare with
  // 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  const std::string key = test::read_file(key_file);
  auto next_run = file_protector(key_file);
  EXPECT_EQ(*next_run.unprotect(sealed), bytes_of("secret"));
  (void)next_run.protect(bytes_of("more"));
  // The second run protected a value of its own just before this. Unchanged bytes prove that it
  // took the key it found and did not make another.
  EXPECT_EQ(test::read_file(key_file), key);
}

TEST(Secrets, FileStoreNeverReplacesAKey) {
  TempDir dir;
  FileKeyStore store(dir / "k");
  ASSERT_TRUE(store.create(ProtectionKey::random()).ok());
  const std::string first = test::read_file(dir / "k");
  // This second key is random too, so a replacement would show up as different file content below.
  auto again = store.create(ProtectionKey::random());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full_text(),
            "the key file " + (dir / "k").string() + " already holds a key; it is never replaced");
  EXPECT_EQ(test::read_file(dir / "k"), first);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Secrets, MissingKeyReadsAsAbsentWithAReasonAndIsNotReplacedByReading) {
  TempDir dir;
  const fs::path key_file = dir / "k";
  // The temporary protector makes the key and is gone at the end of the statement. With the file
  // removed next, no copy of that key is left.
  const base::Bytes sealed = *file_protector(key_file).protect(bytes_of("token"));
  fs::remove(key_file);

  base::testing::LogCapture log;
  auto protector = file_protector(key_file);
  // Unprotecting may load the key but must not make one: a new key could not open this value, and
  // its file would hide that the old key is missing.
  auto opened = protector.unprotect(sealed);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().full_text(), "the protection key is missing");
  EXPECT_TRUE(
      log.contains("Protected values read as absent: the protection key is missing from "
                   "the key file " +
                   key_file.string()));
  EXPECT_FALSE(fs::exists(key_file));

  // A new secret needs a key; making one is said out loud, and the old value stays unreadable.
  ASSERT_TRUE(protector.protect(bytes_of("new")).ok());
  EXPECT_TRUE(log.contains("Made a new protection key in the key file " + key_file.string() +
                           "; values protected with the missing key stay unreadable."));
  // The protector now has a key again, but a different one, so the old value still fails.
  EXPECT_FALSE(protector.unprotect(sealed).ok());
}

TEST(Secrets, UnreadableInputsFailWithTheirReason) {
  TempDir dir;
  auto protector = file_protector(dir / "k");
  base::Bytes sealed = *protector.protect(bytes_of("token"));
  base::Bytes tampered = sealed;
  // One flipped bit in the last byte leaves the length and the first byte as they were. What fails
  // then is the authentication, which can't tell a changed value from a wrong key, so the expected
  // error is the same as for `other_key`.
  tampered.back() ^= 1;
  base::Bytes other_format = sealed;
  // A changed first byte is reported as damage and not as another key, which keeps a value in an
  // unknown format apart from one that fails to authenticate.
  other_format[0] = 9;
  const base::Bytes other_key = *file_protector(dir / "other").protect(bytes_of("token"));
  struct Case {
    const char* name;
    base::Bytes stored;
    const char* error;
  };
  const Case cases[] = {
      {"empty", {}, "the protected value is damaged"},
      {"short", base::Bytes(40, 1), "the protected value is damaged"},
      {"other format", other_format, "the protected value is damaged"},
      {"tampered", tampered, "the value was protected with another key"},
      {"other key", other_key, "the value was protected with another key"},
  };
  base::testing::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = protector.unprotect(c.stored);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().full_text(), c.error);
  }
  EXPECT_TRUE(log.contains("protected with another key"));
}

TEST(Secrets, DamagedKeyFileIsReportedAndKept) {
  TempDir dir;
  const fs::path key_file = dir / "k";
  const base::Bytes sealed = *file_protector(key_file).protect(bytes_of("token"));
  // Five bytes instead of 32: the file exists but holds no key, which is an error and not the same
  // as having no key yet.
  test::write_file(key_file, "short");
  base::testing::LogCapture log;
  auto protector = file_protector(key_file);
  EXPECT_FALSE(protector.unprotect(sealed).ok());
  // `protect` makes a key when there is none, so it is the call that could overwrite the damaged
  // file. It has to fail here, and the file must still read "short" at the end.
  auto sealed_again = protector.protect(bytes_of("x"));
  ASSERT_FALSE(sealed_again.ok());
  EXPECT_EQ(sealed_again.error().full_text(), "the protection key can't be read: the key file " +
                                                  key_file.string() +
                                                  " is damaged: it does not hold a 32-byte key");
  EXPECT_TRUE(log.contains("is damaged"));
  EXPECT_EQ(test::read_file(key_file), "short");
}

TEST(Secrets, StoredKeyOfExactly32BytesIsAClearKey) {
  TempDir dir;
  auto protector = file_protector(dir / "k");
  const base::Bytes clear(32, 7);
  EXPECT_EQ(read_stored_key(protector, clear), clear);
  // Sealing 32 bytes gives some other length, so this value takes the unprotect path, while the
  // bare `clear` above is returned by its size alone.
  EXPECT_EQ(read_stored_key(protector, *protector.protect(clear)), clear);
  EXPECT_EQ(read_stored_key(protector, base::Bytes(50, 1)), std::nullopt);
}

TEST(Secrets, WithoutASessionBusTheKeyFileIsChosen) {
  TempDir dir;
  test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // The runtime folder is pointed at an empty one, so no bus socket can be found there either.
  test::EnvGuard runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_FALSE(session_bus_configured());
  auto store = choose_key_store(dir / "montaro" / "protection.key");
  EXPECT_EQ(store->where(), "the key file " + (dir / "montaro" / "protection.key").string());
}

TEST(Secrets, AnExistingKeyFileWinsOverTheSecretService) {
  TempDir dir;
  // The key has to be in the file before the choice is made, since a file that already holds a key
  // decides it.
  ASSERT_TRUE(FileKeyStore(dir / "k").create(ProtectionKey::random()).ok());
  test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto store = choose_key_store(dir / "k");
  EXPECT_EQ(store->where(), "the key file " + (dir / "k").string());
}

TEST(Secrets, SecretServiceThatDoesNotAnswerFallsBackToTheFile) {
  TempDir dir;
  // A bus address where nothing listens: the lookup fails instead of waiting.
  test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  // The address counts as configured although nothing listens on it, because the check looks at
  // the environment and does not connect.
  EXPECT_TRUE(session_bus_configured());
  // The load must be an error here and not an empty result: empty would mean that the service
  // answered and has no key yet.
  EXPECT_FALSE(SecretServiceKeyStore(std::chrono::milliseconds(2000)).load().ok());
  auto store = choose_key_store(dir / "k");
  EXPECT_EQ(store->where(), "the key file " + (dir / "k").string());
}

TEST(Secrets, DefaultKeyFileLivesInTheConfigFolder) {
  TempDir dir;
  test::EnvGuard config("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(*default_key_file(), dir / "montaro" / "protection.key");
}

}  // namespace
}  // namespace montaro::core
