// start_project as the page calls it: Bob starts "Ep 12" blank in demo mode.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/resolve/resolve_library.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

class StartProjectCommands : public test::BobsDocumentsTest {
 protected:
  // The text given starts with the project's JSON value and may run on into more fields:
  // "p1","doc":5 becomes "project":"p1","doc":5 before the closing brace.
  test::Answer start(const std::string& rest) {
    return bob.core.call("start_project", "{\"workspace\":" + std::to_string(ws.value) +
                                              ",\"project\":" + rest + "}");
  }

  // Must stay first: the two members below build their paths from it as they are initialised.
  test::TempDir files;
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", (files.path() / "support").string()};
  const fs::path library = files.path() / "library";
};

// The artifacts are refused even with the library set up, so that answer is about the project and
// not the setting.
TEST_F(StartProjectCommands, AnswersWhereTheProjectBelongsInResolve) {
  bob.core.t.set(resolve::k_library_setting, library.string());
  fs::create_directories(library / "Resolve Projects" / "Users" / "guest" / "Projects");
  EXPECT_EQ(start(R"("artifacts")").json, R"("Versions belong to a project.")");
  // A document without a path is a blank start.
  const test::Answer started = start(R"("p1","doc":"share:1:2","path":null)");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(started.json,
            R"({"launch":"demo","folder":"Film","projectName":"Ep 12","fromTemplate":false})");
}

// One call lacks the workspace, the other gives doc as a number; only the failure is checked, not
// its wording.
TEST_F(StartProjectCommands, TheArgumentsAreTheTablesOwn) {
  EXPECT_FALSE(bob.core.call("start_project", R"({"project":"p1"})").ok);
  EXPECT_FALSE(start(R"("p1","doc":5)").ok);
}

}  // namespace
}  // namespace montaro::commands
