#pragma once
// A private D-Bus session bus of one test: dbus-daemon with the system's session configuration,
// so it starts the desktop's services (such as GVfs's metadata daemon) on demand, with the
// environment given; it listens on a socket in the test's folder and stops with its handle.

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace montaro::test {

class SessionBus {
 public:
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Ready once it answers: the daemon prints its address only when it listens.
  static base::Result<SessionBus> start(const std::filesystem::path& folder, Environment env) {
    std::filesystem::create_directories(folder);
    platform::ProcessOptions options;
    options.program = "dbus-daemon";
    options.arguments = {"--session", "--nofork", "--nopidfile", "--print-address=1",
                         "--address=unix:path=" + (folder / "bus").string()};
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
    return SessionBus(std::move(*daemon), std::move(line));
  }

  const std::string& address() const { return address_; }

 private:
  SessionBus(platform::ChildProcess daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}

  platform::ChildProcess daemon_;
  std::string address_;
};

}  // namespace montaro::test
