/*
 * Runs the install functions against temporary folders and small shell scripts that play Resolve
 * and the desktop's opener. The fixture clears the variables and sets a process name of its own;
 * each test then sets what it needs through guards, whose scopes bound the settings. The scripts
 * append to files named after their own path, and the tests wait for those files to reach an exact
 * content, which shows both that a script ran and with which arguments. Expected default places
 * are worked out from the disk, so the tests hold with or without Resolve on the machine.
 */
#include "app/resolve/resolve_install.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/adapted_texts.hpp"
#include "app/resolve/resolve_process.hpp"
#include "base/fill.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

// Each test starts with none of the variables set, and looks for a Resolve process under a name
// that no other process has.
class ResolveInstall : public ::testing::Test {
 protected:
  // Three random bytes give 6 hex digits, and 8 + 6 = 14. Must stay above process_, which is
  // initialised from it: members are initialised in the order they are declared.
  const std::string name_ = "resolve-" + platform::random_hex(3);  // 14 bytes: the kernel keeps 15
  test::EnvGuard exe_{"MONTARO_RESOLVE_EXE", std::nullopt};
  test::EnvGuard version_{"MONTARO_RESOLVE_VERSION", std::nullopt};
  test::EnvGuard process_{"MONTARO_RESOLVE_PROCESS", name_};
  test::EnvGuard support_{"MONTARO_RESOLVE_SUPPORT", std::nullopt};
  test::EnvGuard lut_{"MONTARO_RESOLVE_LUT", std::nullopt};
  test::EnvGuard prefs_{"MONTARO_RESOLVE_PREFS", std::nullopt};
  test::EnvGuard opener_{"MONTARO_OPEN_PROGRAM", std::nullopt};
  test::TempDir dir_;

  // Writes a shell script into the test's folder and makes it executable, so it can be started
  // like a program; the body sees its own path as $0.
  fs::path script(const std::string& name, std::string_view body) const {
    const fs::path path = dir_ / name;
    test::write_file(path, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

// Waits because the scripts write from processes of their own, some of which the test has no
// handle to. The whole content is compared, so a line missing or a line too many keeps it from
// matching.
bool holds(const fs::path& file, const std::string& content) {
  return test::wait_for([&] { return fs::exists(file) && test::read_file(file) == content; });
}

TEST_F(ResolveInstall, LaunchWords) {
  EXPECT_EQ(launch_word(ResolveLaunch::started), "started");
  EXPECT_EQ(launch_word(ResolveLaunch::already_running), "alreadyRunning");
  EXPECT_EQ(launch_word(ResolveLaunch::demo), "demo");
  EXPECT_EQ(launch_word(ResolveLaunch::not_found), "notFound");
}

TEST_F(ResolveInstall, DemoModeIsOnWhileOneOfItsVariablesIsSet) {
  EXPECT_FALSE(resolve_stand_in());
  for (const char* name :
       {"MONTARO_RESOLVE_SUPPORT", "MONTARO_RESOLVE_LUT", "MONTARO_RESOLVE_PREFS"}) {
    {
      // Present but empty counts as not set. This also needs the guard of the round before to be
      // undone, or its variable would keep demo mode on.
      test::EnvGuard empty(name, "");
      EXPECT_FALSE(resolve_stand_in()) << name;
    }
    test::EnvGuard set(name, "/nowhere");  // whether the folder exists doesn't matter
    EXPECT_TRUE(resolve_stand_in()) << name;
  }
}

TEST_F(ResolveInstall, TheProgramPath) {
  std::error_code ec;
  // Worked out the way resolve_exe_path does it, so the expectation is right on a PC with Resolve
  // and on one without.
  const std::optional<fs::path> by_default = fs::is_regular_file(k_default_program, ec)
                                                 ? std::optional<fs::path>(k_default_program)
                                                 : std::nullopt;
  EXPECT_EQ(resolve_exe_path(), by_default);
  {
    test::EnvGuard empty("MONTARO_RESOLVE_EXE", "");
    EXPECT_EQ(resolve_exe_path(), by_default);
  }
  // A program named but not there (or no program) is answered as it is, has no version, and
  // doesn't start.
  for (const fs::path& program : {dir_ / "missing", dir_.path()}) {
    test::EnvGuard exe("MONTARO_RESOLVE_EXE", program.string());
    EXPECT_EQ(resolve_exe_path(), program);
    EXPECT_EQ(resolve_version(), std::nullopt) << program;
    EXPECT_EQ(start_resolve(), ResolveLaunch::not_found) << program;
  }
  // A bare file name is a path in the working folder, not a command found on PATH.
  test::EnvGuard bare("MONTARO_RESOLVE_EXE", "sh");
  // start_resolve turns "sh" into "./sh", so a file of that name in the working folder would be
  // started and spoil the check.
  ASSERT_FALSE(fs::exists("sh"));
  EXPECT_EQ(start_resolve(), ResolveLaunch::not_found);
}

TEST_F(ResolveInstall, TheVersionVariableIsAnsweredAsItIsAlsoInDemoMode) {
  // Leads the cases without a usable variable to a file that isn't there, so they answer none even
  // where Resolve is installed.
  test::EnvGuard exe("MONTARO_RESOLVE_EXE", (dir_ / "missing").string());
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> answer;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"19.1.3.7 beta", "19.1.3.7 beta"},
      {"", std::nullopt},
      {"19\xff", std::nullopt},  // not UTF-8: as if not set
  };
  for (const Case& c : cases) {
    test::EnvGuard version("MONTARO_RESOLVE_VERSION", c.value);
    EXPECT_EQ(resolve_version(), c.answer) << c.value.value_or("(not set)");
    // Set after the first check, so each case is tried outside demo mode and then within it. The
    // answers agree: a usable variable is read before the demo check, and without one both ways
    // end in none.
    test::EnvGuard demo("MONTARO_RESOLVE_LUT", dir_.path().string());
    EXPECT_EQ(resolve_version(), c.answer) << c.value.value_or("(not set)") << " in demo mode";
  }
}

TEST_F(ResolveInstall, FusionFoldersNeedTheSupportFoldersFusionFolder) {
  const auto templates = [] { return resolve_support_folder(SupportFolder::fusion_templates); };
  const auto macros = [] { return resolve_support_folder(SupportFolder::fusion_macros); };

  // Moves the per-user data folder into the test's own, so the default Support folder can be built
  // here without touching the user's.
  test::EnvGuard data_home("XDG_DATA_HOME", (dir_ / "data").string());
  const fs::path support = dir_ / "data" / k_support_in_data_folder;
  fs::create_directories(support);
  // The Support folder exists by now but has no "Fusion" in it, which is the part that is checked.
  EXPECT_EQ(templates(), std::nullopt);
  EXPECT_EQ(macros(), std::nullopt);
  fs::create_directories(support / "Fusion");
  // "Templates" and "Macros" were not made: the answer is where to install, and the last folder
  // may still be absent.
  EXPECT_EQ(templates(), support / "Fusion" / "Templates");
  EXPECT_EQ(macros(), support / "Fusion" / "Macros");
  // Everything so far came from the default place, and using that doesn't turn demo mode on.
  EXPECT_FALSE(resolve_stand_in());
  {
    // With an empty XDG_DATA_HOME the data folder is ".local/share" under HOME, so the answer must
    // move there and not stay with the folder made above.
    test::EnvGuard no_data_home("XDG_DATA_HOME", "");
    test::EnvGuard home("HOME", (dir_ / "home").string());
    const fs::path in_home = dir_ / "home" / ".local" / "share" / k_support_in_data_folder;
    EXPECT_EQ(templates(), std::nullopt);
    fs::create_directories(in_home / "Fusion");
    EXPECT_EQ(templates(), in_home / "Fusion" / "Templates");
  }

  // The variable wins, even over a default that has its Fusion folder.
  const fs::path stand_in = dir_ / "support";
  fs::create_directories(stand_in);
  test::EnvGuard set("MONTARO_RESOLVE_SUPPORT", stand_in.string());
  // The default place still has its "Fusion" folder here, so none proves that a set variable
  // doesn't fall back on it.
  EXPECT_EQ(templates(), std::nullopt);
  fs::create_directories(stand_in / "Fusion");
  EXPECT_EQ(templates(), stand_in / "Fusion" / "Templates");
  EXPECT_EQ(macros(), stand_in / "Fusion" / "Macros");
}

TEST_F(ResolveInstall, TheLutFolderMustExist) {
  const auto luts = [] { return resolve_support_folder(SupportFolder::luts); };
  std::error_code ec;
  // The default LUT folder lies outside the test's control, so what to expect is read from the
  // disk first.
  const std::optional<fs::path> by_default =
      fs::is_directory(k_default_lut_folder, ec)
          ? std::optional<fs::path>(fs::path(k_default_lut_folder) / "Montaro")
          : std::nullopt;
  EXPECT_EQ(luts(), by_default);
  {
    test::EnvGuard empty("MONTARO_RESOLVE_LUT", "");
    EXPECT_EQ(luts(), by_default);
  }
  {
    test::EnvGuard missing("MONTARO_RESOLVE_LUT", (dir_ / "missing").string());
    // A set variable naming no folder gives none, even on a PC where the default LUT folder
    // exists.
    EXPECT_EQ(luts(), std::nullopt);
  }
  test::EnvGuard there("MONTARO_RESOLVE_LUT", dir_.path().string());
  // dir_ exists and its "Montaro" folder doesn't; the answer doesn't make it.
  EXPECT_EQ(luts(), dir_ / "Montaro");
}

// The stand-in records how it was started; with "hold" it runs on until its input closes.
TEST_F(ResolveInstall, StartsResolveOnlyWhenNoneRunsAndNotInDemoMode) {
  // The file is named name_ because that is the process name the fixture has resolve_running look
  // for. Each run adds a line with its argument count to "<script>.runs".
  const fs::path program = script(name_,
                                  "echo \"ran with $# arguments\" >> \"$0.runs\"\n"
                                  "if [ \"$1\" = hold ]; then read _; fi\n");
  const fs::path runs = program.string() + ".runs";
  test::EnvGuard exe("MONTARO_RESOLVE_EXE", program.string());

  // Started directly with "hold", so that it blocks in `read` on the pipe and stays in the process
  // list until the test closes it.
  auto copy = platform::start_process(
      {.program = program.string(), .arguments = {"hold"}, .input = platform::Stdio::pipe});
  ASSERT_TRUE(copy) << copy.error().full_text();
  // The line shows that the script itself is executing, so its process name is in place before the
  // next check reads it.
  ASSERT_TRUE(holds(runs, "ran with 1 arguments\n"));
  // A script's process carries the script's name, which is what the process list reads.
  EXPECT_EQ(test::read_file("/proc/" + std::to_string(copy->pid()) + "/comm"), name_ + "\n");
  EXPECT_TRUE(resolve_running());
  EXPECT_EQ(start_resolve(), ResolveLaunch::already_running);
  {
    // Resolve still counts as running here, so this answer shows that demo mode is asked first.
    test::EnvGuard demo("MONTARO_RESOLVE_SUPPORT", dir_.path().string());
    EXPECT_EQ(start_resolve(), ResolveLaunch::demo);
  }
  // Closing the pipe ends the script's `read`; waiting for the exit then makes sure the process is
  // gone before the list is read again.
  copy->stdin_pipe().reset();
  ASSERT_TRUE(copy->wait());
  EXPECT_FALSE(resolve_running());

  {
    test::EnvGuard demo("MONTARO_RESOLVE_PREFS", dir_.path().string());
    EXPECT_EQ(start_resolve(), ResolveLaunch::demo);
  }
  // This run gets no arguments, so the script skips `read` and ends by itself.
  EXPECT_EQ(start_resolve(), ResolveLaunch::started);
  // Nothing else ran it: the demo answers started nothing.
  EXPECT_TRUE(holds(runs, "ran with 1 arguments\nran with 0 arguments\n"));
}

TEST_F(ResolveInstall, OpensTheFileThroughTheDesktopOpener) {
  // Writes each argument on a line of its own, so a path split at its spaces would show as several
  // lines.
  const fs::path opener = script("opener", "printf '%s\\n' \"$@\" >> \"$0.opened\"\n");
  const fs::path opened = opener.string() + ".opened";
  test::EnvGuard program("MONTARO_OPEN_PROGRAM", opener.string());
  // The space, the semicolon and the quotes would be taken apart if the path went through a shell
  // unquoted.
  const fs::path project = dir_ / "My project; 'quoted'.drp";
  {
    test::EnvGuard demo("MONTARO_RESOLVE_SUPPORT", dir_.path().string());
    auto answer = open_with_resolve(project);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
  }
  auto answer = open_with_resolve(project);
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_TRUE(*answer);
  // Once: the demo call didn't run the opener.
  EXPECT_TRUE(holds(opened, project.string() + "\n"));
}

TEST_F(ResolveInstall, AnOpenerThatFailsIsAnError) {
  const fs::path project = dir_ / "project.drp";
  // This opener starts and then fails at once, within the wait; the missing one can't be started
  // at all. Both must reach the user with their reason filled into the same text.
  const fs::path refusing = script("refusing", "exit 3\n");
  const fs::path missing = dir_ / "missing";
  struct Case {
    fs::path opener;
    std::string why;
  } cases[] = {
      {refusing, refusing.string() + " ended with exit code 3"},
      {missing, "couldn't start " + missing.string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    test::EnvGuard program("MONTARO_OPEN_PROGRAM", c.opener.string());
    auto answer = open_with_resolve(project);
    ASSERT_FALSE(answer) << c.opener;
    EXPECT_EQ(answer.error().full_text(), base::fill(core::k_not_opened_with_resolve, {c.why}));
  }
}

TEST_F(ResolveInstall, AnOpenerStillRunningHasTakenTheFileOver) {
  // The opener waits for the test before it records the file, so it is surely running when the
  // wait gives up.
  const fs::path opener =
      script("opener", "read _ < \"$0.fifo\"\nprintf '%s\\n' \"$@\" >> \"$0.opened\"\n");
  const std::string fifo = opener.string() + ".fifo";
  // Made before the opener starts, as the opener's `read` is meant to block on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::EnvGuard program("MONTARO_OPEN_PROGRAM", opener.string());
  const fs::path project = dir_ / "project.drp";
  // Calls the platform function directly to give a wait of zero: through open_with_resolve the
  // blocked opener would hold the test for the full five seconds.
  ASSERT_TRUE(platform::shell_open_and_wait(project, std::chrono::milliseconds(0)));

  int writer = -1;
  // Opening the FIFO without blocking succeeds once the opener has opened it to read.
  ASSERT_TRUE(test::wait_for([&] {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  // The newline completes the opener's `read`, and only then does it record the file, which shows
  // that it outlived the wait.
  ASSERT_EQ(write(writer, "\n", 1), 1);
  close(writer);
  EXPECT_TRUE(holds(opener.string() + ".opened", project.string() + "\n"));
}

}  // namespace
}  // namespace montaro::resolve
