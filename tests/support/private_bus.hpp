#pragma once
// D-Bus buses of a test's own, each a dbus-daemon listening on a socket in the test's folder and
// stopped with its owner:
// - PrivateBus starts no services on demand, so nothing of this PC's desktop answers on it;
// - SessionBus takes the system's session configuration, so it starts the desktop's services
//   (such as GVfs's metadata daemon) on demand, with the environment given.

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

using BusEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The daemon with these arguments and its address, once it listens: it prints the address only
// then.
inline base::Result<std::pair<platform::ChildProcess, std::string>> start_bus_daemon(
    std::vector<std::string> arguments, BusEnvironment env = {}) {
  platform::ProcessOptions options;
  options.program = "dbus-daemon";
  options.arguments = {"--nofork", "--nopidfile", "--print-address=1"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = std::move(env);
  options.input = platform::Stdio::null;
  options.output = platform::Stdio::pipe;
  options.error = platform::Stdio::null;
  auto daemon = platform::start_process(options);
  if (!daemon) return base::fail(std::move(daemon).error());
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(daemon->stdout_pipe().get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail("dbus-daemon ended before it listened");
    if (c == '\n') break;
    line += c;
  }
  return std::pair{std::move(*daemon), std::move(line)};
}

class PrivateBus {
 public:
  // A mute bus accepts connections but lets no answer through, not even to the first hello.
  explicit PrivateBus(const std::filesystem::path& folder, bool mute = false)
      : socket_(folder / "bus") {
    const std::filesystem::path config = folder / "bus.conf";
    const std::string receive = mute ? "" : "<allow eavesdrop=\"true\"/>";
    write_file(config, "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                           "</listen><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>" +
                           receive + "<allow own=\"*\"/></policy></busconfig>");
    auto daemon = start_bus_daemon({"--config-file=" + config.string()});
    if (daemon) daemon_.emplace(std::move(daemon->first));
  }
  ~PrivateBus() {
    if (daemon_) {
      (void)daemon_->kill();
      (void)daemon_->wait();
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ready() const { return daemon_.has_value(); }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  std::filesystem::path socket_;
  std::optional<platform::ChildProcess> daemon_;
};

class SessionBus {
 public:
  using Environment = BusEnvironment;

  static base::Result<SessionBus> start(const std::filesystem::path& folder, Environment env) {
    std::filesystem::create_directories(folder);
    auto daemon = start_bus_daemon(
        {"--session", "--address=unix:path=" + (folder / "bus").string()}, std::move(env));
    if (!daemon) return base::fail(std::move(daemon).error());
    return SessionBus(std::move(daemon->first), std::move(daemon->second));
  }

  const std::string& address() const { return address_; }

 private:
  SessionBus(platform::ChildProcess daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}

  platform::ChildProcess daemon_;
  std::string address_;
};

}  // namespace montaro::test
