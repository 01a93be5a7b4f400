// Montaro's Resolve library as the running program shows it, and opening its folder, with a
// recording stand-in for the desktop's opener.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/running_app.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;

using test::Reply;
using test::RunningApp;

// A stand-in for the desktop's opener that writes each path it is given on a line of its own.
fs::path recording_opener(const fs::path& folder, const fs::path& record) {
  const fs::path script = folder / "opener";
  // Appending with >> keeps one line per opening, so a folder opened twice would show as two
  // lines. The record's path stands between single quotes in the script, so it must not contain
  // one itself.
  test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The guards are members, so the environment is in place before a test's body starts the program.
// Members are made in the order they are declared: record has to stay above opener, whose
// initializer writes the script with that path in it.
class ResolveLibrary : public test::ProgramTest {
 protected:
  // Swaps the root's path for ROOT, so an answer reads the same whichever folder the test runs in.
  // A status other than 200 is noted as a failure, but the body is still returned.
  std::string answer(RunningApp& app, const std::string& command, const fs::path& root) {
    Reply reply = app.ipc(command);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return test::replace_all(reply.body, root.string(), "ROOT");
  }

  const fs::path record = dir / "opened";
  test::EnvGuard opener{"MONTARO_OPEN_PROGRAM", recording_opener(dir.path(), record).string()};
  test::EnvGuard no_library{"MONTARO_RESOLVE_LIBRARY", std::nullopt};
  test::EnvGuard no_exe{"MONTARO_RESOLVE_EXE", (dir / "no resolve here").string()};
};

TEST_F(ResolveLibrary, TheLibraryAsResolveMakesItAndTheFolderOpenedOnce) {
  test::EnvGuard no_version("MONTARO_RESOLVE_VERSION", std::nullopt);
  test::EnvGuard no_support("MONTARO_RESOLVE_SUPPORT", std::nullopt);
  test::EnvGuard no_lut("MONTARO_RESOLVE_LUT", std::nullopt);
  test::EnvGuard no_prefs("MONTARO_RESOLVE_PREFS", std::nullopt);
  const fs::path home = dir / "home";
  RunningApp app(*program, home, "resolve");
  const fs::path root = home / "Montaro" / "Resolve library";

  // Has to come before any folder is made here, since the next check shows that the question alone
  // creates the root.
  std::string seen = "not ready: " + answer(app, "resolve_library", root) + "\n";
  EXPECT_TRUE(fs::is_directory(root));  // made by asking
  fs::create_directories(root / "Resolve Projects" / "Users" / "guest");
  seen += "ready at the root: " + answer(app, "resolve_library", root) + "\n";
  fs::remove_all(root / "Resolve Projects");
  fs::create_directories(root / "Team" / "Resolve Projects" / "Users" / "guest");
  // The name is now taken at the root by a plain file, so finding the library under Team shows
  // that the name alone doesn't count. The folder of that name has to be removed first.
  test::write_file(root / "Resolve Projects", "a file, not a library");
  seen += "ready one level below: " + answer(app, "resolve_library", root) + "\n";
  fs::create_directories(root / "Other" / "Resolve Projects" / "Users" / "guest");
  seen += "two candidates, the root used: " + answer(app, "resolve_library", root) + "\n";

  // With the root gone, the check after the reveal shows that revealing makes it again.
  fs::remove_all(root);
  seen += "reveal: " + answer(app, "reveal_resolve_library", root) + "\n";
  EXPECT_TRUE(fs::is_directory(root));
  // The opener's shell makes the file before it writes the line: wait for the line.
  const std::string line = root.string() + "\n";
  EXPECT_TRUE(test::wait_for([&] { return fs::exists(record) && test::read_file(record) == line; }))
      << test::read_file(record);

  std::string golden =
      test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" / "resolve_library.txt");
  // One comparison covers the five labelled answers and their order.
  EXPECT_EQ(seen, golden);
}

TEST_F(ResolveLibrary, InDemoModeTheFolderIsMadeButNotOpened) {
  test::EnvGuard version("MONTARO_RESOLVE_VERSION", "19.1.3.7");
  // The first test leaves this variable unset; here it is set, and the folder must not be opened.
  test::EnvGuard support("MONTARO_RESOLVE_SUPPORT", (dir / "support").string());
  const fs::path home = dir / "home";
  RunningApp app(*program, home, "resolve");
  const fs::path root = home / "Montaro" / "Resolve library";
  EXPECT_EQ(answer(app, "resolve_library", root),
            R"({"root":"ROOT","ready":false,"resolveVersion":"19.1.3.7"})");
  // Removed because the question above had already made it.
  fs::remove_all(root);
  EXPECT_EQ(answer(app, "reveal_resolve_library", root), "\"ROOT\"");
  EXPECT_TRUE(fs::is_directory(root));
  // The opener is started before the answer, so one would have had its chance to write.
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(ResolveLibrary, ARootThatCannotBeMadeIsSaid) {
  // A regular file as the parent makes creating the folder fail with "Not a directory", the reason
  // the answer ends with.
  test::write_file(dir / "blocked", "a file where the folder would go");
  test::EnvGuard library("MONTARO_RESOLVE_LIBRARY", (dir / "blocked" / "library").string());
  RunningApp app(*program, dir / "home", "resolve");
  Reply reply = app.ipc("reveal_resolve_library");
  EXPECT_EQ(reply.body, "\"Montaro can't make " + (dir / "blocked" / "library").string() +
                            ": Not a directory\"");
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace montaro::e2e
