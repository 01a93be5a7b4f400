/*
 * Runs the restore_prefs command against a temporary data folder and checks its JSON reply along
 * with what it leaves behind: the preferences folder, the backup store and the activity log. A
 * test first calls saved(), which makes a real backup and returns its id, and then passes that id,
 * or a bent form of it, to restore(). The fixture points MONTARO_RESOLVE_PREFS below the same
 * temporary folder, so the user's own preferences stay out of it. Tests that fill the preferences
 * folder do so with other contents than the backup's, since equal contents would hide whether a
 * restore took place.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/prefs/prefs_backups.hpp"
#include "app/resolve/resolve_process.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/running_program.hpp"

namespace montaro {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

struct RestorePrefs : ::testing::Test {
  test::Answer restore(const std::string& id) {
    return core.call("restore_prefs", R"({"backup":)" + json::quote(id) + "}");
  }
  // Each entry reads "kind: text", from at most the 50 latest. The database stays locked until the
  // list is built, so no command may be called from inside this loop.
  std::vector<std::string> activity() {
    auto connection = core.t.state->lock_database();
    std::vector<std::string> texts;
    auto recent = core::recent_activity(*connection, std::nullopt, 50);
    if (recent) {
      for (const core::Activity& a : *recent) texts.push_back(a.kind + ": " + a.text);
    }
    return texts;
  }
  // A backup in the data folder's store of a folder holding `files`.
  std::string saved(const Tree& files) {
    const fs::path source = core.t.dir / "source";
    // Emptied first, so a second call in one test backs up its own files alone.
    fs::remove_all(source);
    for (const auto& [name, contents] : files) test::put_file(source / name, contents);
    base::ManualClock clock;  // long ago, so the restore's own backup lists first
    clock.set_system(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
    auto made = prefs::backup_prefs(source, root, {}, {}, "before import", clock);
    EXPECT_TRUE(made) << test::error_text_of(made);
    // The id is the name of the backup's folder. EXPECT_TRUE doesn't end the test, so a failed
    // backup still returns here, with an empty id.
    return made ? made->filename().string() : std::string();
  }

  // Members are initialized in the order they are declared: core comes first because the three
  // below take their paths or state from it.
  test::CommandCore core{std::nullopt};
  const fs::path prefs = core.t.dir / "prefs";
  // Before :: only namespaces and types are looked up, so prefs:: still means the namespace
  // although the member above has the same name.
  const fs::path root = prefs::backups_root(*core.t.state);
  test::EnvGuard prefs_folder{"MONTARO_RESOLVE_PREFS", prefs.string()};
};

TEST_F(RestorePrefs, RestoresTheBackupAndLogsIt) {
  const std::string id = saved({{"UI.preset", "u1"}, {"config.user.xml", "c1"}});
  test::put_file(prefs / "UI.preset", "u0");
  test::put_file(prefs / "keyboard.preset.xml", "k0");
  test::put_file(prefs / "notes.txt", "n");
  const test::Answer answer = restore(id);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // UI.preset went from u0 to u1 and config.user.xml was added. The backup holds neither
  // keyboard.preset.xml nor notes.txt, yet only the first was removed.
  EXPECT_EQ(test::folder_tree(prefs),
            (Tree{{"UI.preset", "u1"}, {"config.user.xml", "c1"}, {"notes.txt", "n"}}));
  EXPECT_EQ(activity(),
            std::vector<std::string>{"prefs: Restored a backup of your Resolve preferences"});
  const auto listed = prefs::list_prefs_backups(root);
  // The newest backup comes first: the restore's own, then the one saved() dated 1000 seconds
  // after the epoch. A wrong count ends the test before listed[0] is read.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].reason, "before restore");
  // Three files were in the folder before the restore; the count of 2 fits UI.preset and
  // keyboard.preset.xml without notes.txt.
  EXPECT_EQ(listed[0].files, 2u);
}

TEST_F(RestorePrefs, RefusalsChangeNothing) {
  const std::string id = saved({{"UI.preset", "u1"}});
  test::put_file(prefs / "UI.preset", "u0");
  // As a path, id + "/" would lead to the backup just made, so its refusal comes from the form of
  // the id and not from an absent folder.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"", "That backup does not exist."},
      {"18a", "That backup does not exist."},
      {"1.2", "That backup does not exist."},
      {"1\\2", "That backup does not exist."},
      {"..", "That backup does not exist."},
      {"../" + id, "That backup does not exist."},
      {id + "/", "That backup does not exist."},
      // Well formed, but no such folder: the system's words for the missing manifest.
      {"1-1", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const test::Answer answer = restore(c.id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.error));
  }
  EXPECT_EQ(test::folder_tree(prefs), (Tree{{"UI.preset", "u0"}}));
  // Just the backup from saved(): a refused restore must not leave a "before restore" backup
  // behind.
  EXPECT_EQ(prefs::list_prefs_backups(root).size(), 1u);
  EXPECT_TRUE(activity().empty());
}

TEST_F(RestorePrefs, WithoutAFolderForThePreferences) {
  const std::string id = saved({{"UI.preset", "u1"}});
  // The fixture sets the override for every test, so it is unset here together with HOME, leaving
  // neither to find the folder by.
  test::EnvGuard no_override("MONTARO_RESOLVE_PREFS", std::nullopt);
  test::EnvGuard no_home("HOME", std::nullopt);
  EXPECT_EQ(restore(id).json, json::quote("Could not find your home folder."));
}

TEST_F(RestorePrefs, WhileResolveRunsItRefusesAndMakesNoBackup) {
  const std::string id = saved({{"UI.preset", "u1"}});
  test::put_file(prefs / "UI.preset", "u0");
  const std::string name = "resolve-stand-in";
  test::EnvGuard wanted("MONTARO_RESOLVE_PROCESS", name);
  test::RunningProgram resolve(core.t.dir.path(), name);
  // The program starts on its own time. Without this wait the restore could run before the process
  // is visible, and succeed.
  ASSERT_TRUE(test::wait_for([] { return resolve::resolve_running(); }));
  const test::Answer answer = restore(id);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote(std::string(prefs::k_close_resolve_first)));
  EXPECT_EQ(test::read_file(prefs / "UI.preset"), "u0");
  EXPECT_EQ(prefs::list_prefs_backups(root).size(), 1u);
  EXPECT_TRUE(activity().empty());
}

}  // namespace
}  // namespace montaro
