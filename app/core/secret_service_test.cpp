// The keyring path against a real, private D-Bus session bus: one where no Secret Service runs, and
// one where something owns the Secret Service's name but never answers.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "app/core/secrets.hpp"
#include "tests/support/test_support.hpp"

extern char** environ;

namespace montaro::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A dbus-daemon of our own, listening on a socket in the test's folder; stopped at the end.
class PrivateBus {
 public:
  // A mute bus accepts connections but lets no answer through, not even to the first hello.
  explicit PrivateBus(const fs::path& folder, bool mute = false) : socket_(folder / "bus") {
    const fs::path config = folder / "bus.conf";
    const std::string receive = mute ? "" : "<allow eavesdrop=\"true\"/>";
    test::write_file(config,
                     "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                         "</listen><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/>" +
                         receive + "<allow own=\"*\"/></policy></busconfig>");
    const std::string config_arg = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", "--nofork", "--nopidfile", config_arg.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &quiet, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The socket file appears at bind, a moment before the daemon listens: wait for a connect.
  bool ready() const {
    return pid_ > 0 && test::wait_for([&] { return accepts(); });
  }
  std::string address() const { return "unix:path=" + socket_.string(); }

  bool accepts() const {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    if (path.size() >= sizeof(where.sun_path)) return false;
    std::copy(path.begin(), path.end(), where.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
    ::close(fd);
    return connected;
  }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

// Owns a bus name and swallows every call made to it, like a keyring stuck behind a prompt.
class SilentOwner {
 public:
  SilentOwner(const std::string& address, const char* name) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(connection_, &SilentOwner::drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;
      g_variant_unref(reply);
    }
    g_clear_error(&error);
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
  EXPECT_EQ(choose_key_store(dir / "k")->where(), "the key file " + (dir / "k").string());
}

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
  auto store = choose_key_store(dir / "k", std::chrono::milliseconds(200));
  EXPECT_EQ(store->where(), "the key file " + (dir / "k").string());
  SecretProtector protector(std::move(store));
  EXPECT_TRUE(protector.protect(base::Bytes{1, 2, 3}).ok());
  EXPECT_TRUE(fs::exists(dir / "k"));
}

}  // namespace
}  // namespace montaro::core
