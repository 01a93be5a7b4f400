// The keyring path against a real, private D-Bus session bus: one where no Secret Service runs, and
// one where something owns the Secret Service's name but never answers.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/core/secrets.hpp"
#include "tests/support/bus_client.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

namespace fs = std::filesystem;
using test::PrivateBus;
using test::TempDir;

// Owns a bus name and swallows every call made to it, like a keyring stuck behind a prompt.
class SilentOwner {
 public:
  // The filter goes in before the name is taken, so no call sent to the name can slip past it.
  // When the connection fails, `owned()` stays false and the test stops at its assertion.
  SilentOwner(const std::string& address, const char* name) {
    connection_ = test::connect_to_bus(address);
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &SilentOwner::drop_calls, nullptr, nullptr);
    owned_ = test::own_bus_name(connection_, name);
  }
  ~SilentOwner() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;
  bool owned() const { return owned_; }

 private:
  // GDBus hands the filter ownership of the message, and returning null drops it, hence the unref.
  // Without this GDBus would itself answer an unhandled call with an error, which is an answer.
  // Replies pass through, as this connection's own requests need them.
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

// The bus works and reports at once that nobody owns the name. The 20 seconds are generous so that
// this error, not the deadline, ends the call; the full text must therefore name the missing
// service.
TEST(SecretService, BusWithoutAKeyringFallsBackToTheKeyFile) {
  TempDir dir;
  PrivateBus bus(dir.path());
  ASSERT_TRUE(bus.ready());
  test::EnvGuard address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto loaded = SecretServiceKeyStore(std::chrono::seconds(20)).load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "the Secret Service did not answer");
  EXPECT_NE(loaded.error().full_text().find("org.freedesktop.secrets"), std::string::npos)
      << loaded.error().full_text();
  // `choose_key_store` asks the keyring again, fails the same way and settles on the file.
  EXPECT_EQ(choose_key_store(dir / "k")->where(), "the key file " + (dir / "k").string());
}

// Here the bus itself is mute, so the call can't get as far as the keyring. "no answer in time" in
// the full text shows that the deadline ended it.
TEST(SecretService, BusThatNeverAnswersIsGivenUpOn) {
  TempDir dir;
  PrivateBus bus(dir.path(), /*mute=*/true);
  ASSERT_TRUE(bus.ready());
  test::EnvGuard address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto loaded = SecretServiceKeyStore(std::chrono::milliseconds(200)).load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().full_text(), "the Secret Service did not answer: no answer in time");
  EXPECT_EQ(choose_key_store(dir / "k", std::chrono::milliseconds(200))->where(),
            "the key file " + (dir / "k").string());
}

// The bus answers and the name has an owner, but calls to that owner get no reply.
TEST(SecretService, KeyringThatNeverAnswersIsGivenUpOn) {
  TempDir dir;
  PrivateBus bus(dir.path());
  ASSERT_TRUE(bus.ready());
  SilentOwner owner(bus.address(), "org.freedesktop.secrets");
  ASSERT_TRUE(owner.owned());
  test::EnvGuard address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // Without the deadline this would wait for D-Bus's own 25-second timeout, or for ever.
  auto loaded = SecretServiceKeyStore(std::chrono::milliseconds(200)).load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "the Secret Service did not answer");
  // No file "k" exists yet; if it did, it would be chosen without asking the keyring.
  auto store = choose_key_store(dir / "k", std::chrono::milliseconds(200));
  EXPECT_EQ(store->where(), "the key file " + (dir / "k").string());
  SecretProtector protector(std::move(store));
  EXPECT_TRUE(protector.protect(base::Bytes{1, 2, 3}).ok());
  // Choosing the file store doesn't create the file; the first `protect` does, when it finds no
  // key.
  EXPECT_TRUE(fs::exists(dir / "k"));
}

}  // namespace
}  // namespace montaro::core
