#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon listening on a socket in the test's folder,
// with no services to start on demand, so nothing of this PC's desktop answers on it. Stopped
// with its owner.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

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
    auto daemon =
        platform::start_process({.program = "dbus-daemon",
                                 .arguments = {"--nofork", "--nopidfile", "--print-address=1",
                                               "--config-file=" + config.string()},
                                 .output = platform::Stdio::pipe,
                                 .error = platform::Stdio::null});
    if (!daemon) return;
    daemon_.emplace(std::move(*daemon));
    // The daemon prints its address once it listens.
    listening_ = first_line_arrives(daemon_->stdout_pipe().get());
  }
  ~PrivateBus() {
    if (daemon_) {
      (void)daemon_->kill();
      (void)daemon_->wait();
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ready() const { return listening_; }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  static bool first_line_arrives(int fd) {
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, &c, 1)) == 1)
      if (c == '\n') return true;
    return false;
  }

  std::filesystem::path socket_;
  std::optional<platform::ChildProcess> daemon_;
  bool listening_ = false;
};

}  // namespace montaro::test
