#pragma once
// The real program in its loopback page host, driven over HTTP as the page drives it: commands
// through "ipc/<name>", events from the "events" stream.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/server/api.hpp"
#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

// The built montaro_app, when there is one.
std::optional<std::filesystem::path> app_program();

// A test of the running program: skipped until it is built; a folder of the test's own.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = app_program();
    if (!program) GTEST_SKIP() << "montaro_app is not built yet";
  }
  std::optional<std::filesystem::path> program;
  TempDir dir;
};

struct Reply {
  long status = 0;
  std::string body;
};

// One running program with its own home, data and config folders.
class RunningApp {
 public:
  // `extra` follows "--headless" on the program's command line.
  RunningApp(const std::filesystem::path& program, const std::filesystem::path& home,
             std::optional<std::string> profile, std::vector<std::string> extra = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // `limit`: how long the command may take to answer.
  Reply ipc(const std::string& command, const std::string& args = "{}",
            std::chrono::seconds limit = std::chrono::seconds(30));

  // A GET of the page host's path below its secret ("thumb/<hash>").
  Reply get(const std::string& path);

  // Opens the events stream; `saw` then reads from it until the text arrives (or gives up).
  void open_events();
  bool saw(const std::string& text);
  // What the events stream brought since the last look, without waiting.
  std::string take_events();

  // True once the program has ended by itself, within the usual wait or the one given.
  bool ends(std::chrono::milliseconds within = std::chrono::seconds(10));
  // How it ended, once `ends` has seen it end; none before.
  std::optional<platform::ExitStatus> exit_status();
  int pid() const { return child_->pid(); }

 private:
  std::optional<platform::ChildProcess> child_;
  std::shared_ptr<server::HttpClient> http_;
  std::string origin_, prefix_;
  std::uint16_t port_ = 0;
  int events_fd_ = -1;
  std::string events_;
};

}  // namespace montaro::test
