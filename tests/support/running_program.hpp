#pragma once
// A program of the test's own under a name no other process has (a copy of /bin/sleep), so a
// test sees only its child when it looks for a process by name. Ended when the fixture goes.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace montaro::test {

class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path program = folder / name;
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto started = platform::start_process({.program = program.string(), .arguments = {"600"}});
    EXPECT_TRUE(started) << started.error().full_text();
    if (started) child_.emplace(std::move(*started));
  }
  void stop() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
      child_.reset();
    }
  }
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  std::optional<platform::ChildProcess> child_;
};

}  // namespace montaro::test
