// Where the worker programs are found: the folder the environment names first, regular files only.

#include <gtest/gtest.h>

#include "app/core/app.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/transcript_queue.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts::queue_worker_exe_tests {
namespace {

namespace fs = std::filesystem;

class WorkerLookup : public ::testing::Test {
 protected:
  // Puts the hooks back even when a failed assertion ends the test early, so no later test runs
  // with the narrowed lookup.
  ~WorkerLookup() override { reset_queue_hooks_for_tests(); }
  void only_the_named_folder() {
    QueueHooks hooks;
    // With this off, the lookup ends after the environment's folder, so worker programs built
    // beside the test binary can't change the result.
    hooks.beside_program = false;
    set_queue_hooks_for_tests(hooks);
  }

  test::TempDir dir;
  test::FakeShell shell;
  runtime::Runtime runtime{1, 1};
  core::App app{shell, runtime};
};

TEST_F(WorkerLookup, TheNamedFolderWinsAndOnlyARegularFileCounts) {
  only_the_named_folder();
  test::EnvGuard named("MONTARO_TRANSCRIBE_DIR", dir.path().string());
  EXPECT_EQ(find_worker_exe(app, true), std::nullopt);
  EXPECT_EQ(find_worker_exe(app, false), std::nullopt);

  // The lookup doesn't follow links, so this folder and the link below both fail the file type
  // test, although each bears a name that is looked for.
  fs::create_directories(dir / "montaro-transcribe");  // a folder named like the program
  test::put_file(dir / "elsewhere", "#!/bin/sh\n");
  fs::create_symlink(dir / "elsewhere", dir / "montaro-transcribe-cpu");
  EXPECT_EQ(find_worker_exe(app, false), std::nullopt);
  EXPECT_EQ(find_worker_exe(app, true), std::nullopt);

  fs::remove(dir / "montaro-transcribe-cpu");
  test::put_file(dir / "montaro-transcribe-cpu", "#!/bin/sh\n");
  EXPECT_EQ(find_worker_exe(app, true), dir / "montaro-transcribe-cpu");
  // The other name still belongs to the folder made above, and the lookup doesn't fall back to the
  // CPU program.
  EXPECT_EQ(find_worker_exe(app, false), std::nullopt) << "each build by its own name";
}

TEST_F(WorkerLookup, WithoutTheNamedFolderTheProgramsOwnFoldersAreTried) {
  test::EnvGuard unset("MONTARO_TRANSCRIBE_DIR", std::nullopt);
  only_the_named_folder();
  EXPECT_EQ(find_worker_exe(app, true), std::nullopt);
  reset_queue_hooks_for_tests();
  // Beside the test program: whatever is found lies in its folder or its "transcribe" folder.
  if (std::optional<fs::path> found = find_worker_exe(app, true)) {
    // On Linux this link names the running binary, which gives the expected folder without asking
    // platform::running_program, the source the lookup itself uses.
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_TRUE(found->parent_path() == here || found->parent_path() == here / "transcribe")
        << *found;
    EXPECT_EQ(found->filename(), "montaro-transcribe-cpu");
  }
}

}  // namespace
}  // namespace montaro::transcripts::queue_worker_exe_tests
