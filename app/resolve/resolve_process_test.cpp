/*
 * Checks the name comparison on fixed pairs, the choice of wanted names under different settings
 * of the variable, and the search against a real process that is started and stopped. The last one
 * uses names with the test's process id in them, so that other programs are unlikely to match.
 */
#include "app/resolve/resolve_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "tests/support/running_program.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

// In the last pair R and r match, but é and É differ in their second UTF-8 byte, which isn't an
// ASCII letter, so the names differ although both have 8 bytes.
TEST(ResolveProcess, NamesMatchByteForByteButForAsciiCase) {
  struct Case {
    const char* running;
    const char* wanted;
    bool match;
  } cases[] = {
      {"Resolve.exe", "Resolve.exe", true},
      {"RESOLVE.EXE", "resolve.exe", true},
      {"resolve", "Resolve", true},
      {"resolve ", "resolve", false},
      {"/opt/resolve/bin/resolve", "resolve", false},
      {"resolved", "resolve", false},
      {"", "", true},
      {"Résolve", "rÉsolve", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(process_name_matches(c.running, c.wanted), c.match) << c.running << " / " << c.wanted;
  }
}

TEST(ResolveProcess, TheNamesLookedForComeFromTheEnvironmentWhenSet) {
  {
    test::EnvGuard unset("MONTARO_RESOLVE_PROCESS", std::nullopt);
    EXPECT_EQ(resolve_process_names(), (std::vector<std::string_view>{"resolve", "Resolve.exe"}));
  }
  {
    test::EnvGuard empty("MONTARO_RESOLVE_PROCESS", "");
    EXPECT_EQ(resolve_process_names().size(), 2u);
  }
  {
    test::EnvGuard broken("MONTARO_RESOLVE_PROCESS", std::string("\xff"));
    EXPECT_EQ(resolve_process_names().size(), 2u);
  }
  test::EnvGuard set("MONTARO_RESOLVE_PROCESS", "Other.exe");
  EXPECT_EQ(resolve_process_names(), (std::vector<std::string_view>{"Other.exe"}));
}

TEST(ResolveProcess, ARunningProcessOfTheNameIsFoundInAnyAsciiCase) {
  test::TempDir dir;
  // At most five digits, so "Rslv" and the tag take 9 bytes at most and fit the kernel's 15, while
  // the other name has at least 22.
  const std::string tag = std::to_string(::getpid() % 100000);
  // The kernel keeps 15 bytes of a name: the long one is found through its program path.
  for (const std::string& name : {"Rslv" + tag, "MontaroResolveStandIn" + tag}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    test::EnvGuard wanted("MONTARO_RESOLVE_PROCESS", upper);
    // No process may have the name yet, or finding it after the start would prove nothing.
    EXPECT_FALSE(resolve_running()) << name;
    test::RunningProgram program(dir.path(), name);
    EXPECT_TRUE(test::wait_for([] { return resolve_running(); })) << name;
    program.stop();
    EXPECT_FALSE(resolve_running()) << name;
  }
}

}  // namespace
}  // namespace montaro::resolve
