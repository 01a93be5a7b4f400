/*
 * Tests the command line at two levels. The first test calls read_command_line on word lists and
 * compares the outcome and the exact sentence. The second starts the built program, and checks its
 * exit code, both output streams and that its home folder stays empty.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/testing/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
using Outcome = CommandLine::Outcome;

// The order of words matters: "--bogus" before "--help" is a refusal, because reading stops at the
// first word that settles the outcome.
TEST(CommandLine, HelpAndUnknownWordsEndTheRun) {
  const struct {
    std::vector<std::string> args;
    Outcome outcome;
    std::string refused;
  } cases[] = {
      {{"montaro_app"}, Outcome::run, ""},
      {{"montaro_app", "--headless", "--autostart"}, Outcome::run, ""},
      {{"montaro_app", "--headless", "--test-folder-answers", "--help"}, Outcome::run, ""},
      {{"montaro_app", "--display", ":1", "--gtk-debug=all", "--g-fatal-warnings"}, Outcome::run,
       ""},
      {{"montaro_app", "--help"}, Outcome::help, ""},
      {{"montaro_app", "--headless", "-h"}, Outcome::help, ""},
      {{"montaro_app", "--bogus", "--help"}, Outcome::refused,
       "montaro_app doesn't know \"--bogus\". Run montaro_app --help to see its options."},
      {{"montaro_app", "--Headless"}, Outcome::refused,
       "montaro_app doesn't know \"--Headless\". Run montaro_app --help to see its options."},
      {{"montaro_app", "--headless=1"}, Outcome::refused,
       "montaro_app doesn't know \"--headless=1\". Run montaro_app --help to see its options."},
      {{"montaro_app", "/home/a/file"}, Outcome::refused,
       "montaro_app doesn't know \"/home/a/file\". Run montaro_app --help to see its options."},
  };
  for (const auto& c : cases) {
    auto line = read_command_line(c.args);
    // The last word is printed to tell which case failed.
    EXPECT_EQ(line.outcome, c.outcome) << c.args.back();
    EXPECT_EQ(line.refused, c.refused) << c.args.back();
  }
}

// The real program under a home of the test's own: help and a refusal leave nothing behind
// (no profile, no data or config folder, no log-in entry) and end by themselves.
TEST(CommandLine, TheProgramEndsAtOnceAndMakesNothing) {
  const struct {
    std::string arg;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"--help", 0, help_text(), ""},
      {"--bogus", 2, "",
       "montaro_app doesn't know \"--bogus\". Run montaro_app --help to see its options.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // A new home for each case, so that nothing one run made could be blamed on the next.
    test::TempDir home;
    const auto h = home.path().string();
    // Home and the XDG folders all point below the temporary folder, so files made in any of them
    // would show up in the emptiness check.
    testing::ChildProgram app({{(test::build_dir() / "montaro_app").string(), c.arg},
                               std::vector<std::string>{
                                   "HOME=" + h, "XDG_DATA_HOME=" + h + "/data",
                                   "XDG_CONFIG_HOME=" + h + "/config",
                                   "XDG_CACHE_HOME=" + h + "/cache",
                                   "XDG_STATE_HOME=" + h + "/state", "PATH=/usr/bin:/bin"},
                               std::nullopt});
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), std::optional<int>(c.exit_code));
    // The help must go to standard output and the refusal to standard error, and the other stream
    // must stay empty.
    EXPECT_EQ(app.rest_of_output(), c.out);
    EXPECT_EQ(app.rest_of_errors(), c.err);
    EXPECT_TRUE(fs::is_empty(home.path())) << test::folder_tree(home.path()).size();
  }
  EXPECT_NE(help_text().find("--headless"), std::string::npos);
}

}  // namespace
}  // namespace montaro::shell
