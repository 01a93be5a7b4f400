#pragma once
// The stand-in OBS program run as a child process and driven through its command interface, for
// the tests of the running program: it listens on 127.0.0.1 and ends with its handle.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace montaro::test {

// The built program under the build folder given, when there is one.
std::optional<std::filesystem::path> obs_stand_in_program(const std::filesystem::path& build);

class ObsStandInProcess {
 public:
  // Starts the program and reads the port it listens on. An empty password means no challenge;
  // port 0 takes a free one. Throws when the program can't start or says no port.
  explicit ObsStandInProcess(const std::filesystem::path& program, std::string password = {},
                             std::uint16_t port = 0);
  // Closes the program's standard input, which ends it, and reaps it.
  ~ObsStandInProcess();
  ObsStandInProcess(const ObsStandInProcess&) = delete;
  ObsStandInProcess& operator=(const ObsStandInProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "ws://127.0.0.1:<port>"

  // Sends one command line ("start_recording /videos/a.mkv") and gives the program's JSON answer.
  // Throws when the program ended or gave no answer within the guard (a hung run, not a timing).
  nlohmann::json command(const std::string& line,
                         std::chrono::milliseconds guard = std::chrono::seconds(10));

  // Closes standard input and waits for the program to end: its exit code, none when a signal
  // ended it or it was still running after the guard (it is then killed).
  std::optional<int> close(std::chrono::milliseconds guard = std::chrono::seconds(10));

 private:
  std::string read_line(std::chrono::milliseconds guard);

  struct Child;
  std::unique_ptr<Child> child_;
  std::string pending_;  // read past the last line
  std::uint16_t port_ = 0;
};

}  // namespace montaro::test
