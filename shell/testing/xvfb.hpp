#pragma once
// For tests that need a display: each runs itself again as a child of `xvfb-run` with one screen
// of 1600 x 1000, and the child does the work.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace montaro::shell::xvfb {

inline constexpr const char* k_xvfb_child = "MONTARO_GTK_TEST_CHILD";
inline constexpr int k_screen_width = 1600;
inline constexpr int k_screen_height = 1000;

inline std::optional<std::filesystem::path> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto end = rest.find(':');
    std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, end))) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

inline bool in_xvfb_child() { return std::getenv(k_xvfb_child) != nullptr; }

// Runs this one test again inside `xvfb-run`; answers false when that cannot be had.
inline bool run_under_xvfb(const std::string& test_name, int& exit_code) {
  auto xvfb = find_program("xvfb-run");
  if (!xvfb) return false;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  // xvfb-run -a takes the first free display from its start number, and two started at once can
  // both take it: the loser's programs then can't open the display. Each test process starts its
  // search elsewhere.
  const std::string start = std::to_string(100 + ::getpid() % 4000);
  std::string command = std::string(k_xvfb_child) + "=1 " + xvfb->string() + " -n " + start + " -a -s '-screen 0 " +
                        std::to_string(k_screen_width) + "x" + std::to_string(k_screen_height) +
                        "x24' '" + self.string() + "' --gtest_filter=" + test_name;
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return false;
  exit_code = WEXITSTATUS(status);
  return true;
}

// The parent's side of a test that needs the display: runs the named test under the virtual X
// server and reports its result. True when the caller is to return now (the parent, or a child
// that found no display); false in the child, which then does the work.
inline bool handed_over(const std::string& test_name) {
  if (!in_xvfb_child()) {
    int code = 0;
    if (!run_under_xvfb(test_name, code)) {
      [] { GTEST_SKIP() << "no xvfb-run"; }();
      return true;
    }
    EXPECT_EQ(code, 0) << "the test failed under xvfb-run (its output is above)";
    return true;
  }
  if (!display_available()) {
    [] { GTEST_SKIP() << "no display"; }();
    return true;
  }
  return false;
}

}  // namespace montaro::shell::xvfb
