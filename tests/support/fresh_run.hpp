#pragma once
// A desktop call tried in a fresh run of the test program with a stand-in desktop: GLib reads the
// XDG folders once per process, so each desktop gets a run of its own that has used no GLib yet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_domain.hpp"
#include "platform/process.hpp"
#include "tests/support/desktop_stand_in.hpp"

namespace montaro::test {

// In the fresh run (the variable names the file): makes the call on the file, prints `done` or the
// failure's code and message, and ends the run; elsewhere answers false. For a constant decided
// before main, so no test runs in the fresh run.
inline bool answer_in_fresh_run(const char* variable, std::string_view done,
                                base::Status (*call)(const std::filesystem::path&)) {
  const char* file = std::getenv(variable);
  if (file == nullptr) return false;
  const base::Status result = call(file);
  const std::string line =
      result ? std::string(done)
             : base::code_name(result.error().code()) + ": " + result.error().message();
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(4);
  _exit(0);
}

// What the fresh run printed for the file, with the desktop as this PC's and `more` set on top.
inline std::string fresh_run_output(
    const DesktopStandIn& desktop, const std::string& variable, const std::filesystem::path& file,
    std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) {
  platform::ProcessOptions options{.program = "/proc/self/exe",
                                   .environment = desktop.environment()};
  options.environment.emplace_back(variable, file.string());
  for (auto& variable_set : more) options.environment.push_back(std::move(variable_set));
  options.output = platform::Stdio::pipe;
  auto child = platform::start_process(options);
  EXPECT_TRUE(child) << (child ? "" : child.error().full_text());
  if (!child) return {};
  auto said = platform::read_to_end(child->stdout_pipe().get());
  EXPECT_TRUE(child->wait());
  return said.value_or("");
}

}  // namespace montaro::test
