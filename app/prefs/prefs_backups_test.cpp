/*
 * Exercises backup, listing, import, restore and roll-back against real files in a temporary
 * folder, with a manual clock so that backup folder names are known beforehand. A typical test
 * fills the preferences folder, runs one change, then compares the resulting files, the exact
 * error text and the list of backups. Failures come from damaged manifests, folders put where
 * files belong, and a read-back hook. That hook outlives the call it is set for, so a test that
 * sets it clears it before its checks.
 */
#include "app/prefs/prefs_backups.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/prefs/backup_manifest.hpp"
#include "app/prefs/write_fault.hpp"
#include "app/resolve/resolve_process.hpp"
#include "tests/support/running_program.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::prefs {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// The clock starts here, so the first backup of a test is named "1800000000"; the names spelled
// out below depend on this value.
constexpr std::int64_t k_second = 1'800'000'000;

// Gives each test its own preferences folder and backup root. Neither is created here, so a test
// can also see what happens while the root does not exist.
struct PrefsBackups : ::testing::Test {
  PrefsBackups() {
    clock.set_system(std::chrono::system_clock::time_point(std::chrono::seconds(k_second)));
  }

  // Adds or replaces just the named files; whatever else is in the folder stays.
  void put(const fs::path& folder, const Tree& files) {
    for (const auto& [name, contents] : files) test::put_file(folder / name, contents);
  }
  // A backup of a folder holding `files`, made the way an import makes one.
  fs::path backup_of(const Tree& files) {
    // A fresh folder for each call ("source1", "source2"), so files from an earlier call cannot
    // slip into this backup and its absent list names exactly what `files` lacks.
    const fs::path source = dir / ("source" + std::to_string(++sources));
    put(source, files);
    // With nothing to write and nothing to remove, the change after the backup is empty and the
    // source stays as it was.
    auto made = backup_prefs(source, root, {}, {}, "before import", clock);
    // EXPECT rather than ASSERT, because ASSERT leaves with a bare return, which a function
    // returning a path cannot have.
    EXPECT_TRUE(made) << test::error_text_of(made);
    return made ? *made : fs::path();
  }
  // Keeps the order list_prefs_backups gives, so comparing the ids also checks the sorting.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& summary : list_prefs_backups(root)) ids.push_back(summary.id);
    return ids;
  }

  // Must stay above `prefs` and `root`: members are initialised in declaration order, and both
  // paths are built from it.
  test::TempDir dir;
  const fs::path prefs = dir / "prefs";
  const fs::path root = dir / "data" / "resolve-prefs-backups";
  base::ManualClock clock;
  int sources = 0;
};

// Pins the exact bytes of a manifest: the layout, the key order, each file as a two-element array,
// and no newline at the end.
TEST_F(PrefsBackups, AFolderWithOnlyTheLayoutBacksUpOneFileAndFiveAbsent) {
  put(prefs, {{"UI.preset", "layout"}, {"notes.txt", "not ours"}});
  // Neither this leftover nor notes.txt is a name in the preference file list, so neither may turn
  // up among the copies or the absent names.
  test::write_file(prefs / "config.user.xml.montaro-partial", "stale");
  auto made = backup_prefs(prefs, root, {}, {}, "before import", clock);
  ASSERT_TRUE(made) << test::error_text_of(made);
  EXPECT_EQ(*made, root / "1800000000");
  const std::string digest = sha256_hex("layout");
  // Comparing the whole tree catches an extra file in the backup as well as a wrong one. The
  // version is empty because this folder has no ".version" file.
  EXPECT_EQ(test::folder_tree(*made), (Tree{{"UI.preset", "layout"}, {"backup.json", R"({
  "madeAt": 1800000000,
  "reason": "before import",
  "resolveVersion": "",
  "files": [
    [
      "UI.preset",
      ")" + digest + R"("
    ]
  ],
  "absent": [
    "keyboard.preset.xml",
    "config.user.xml",
    "config.user.presets.xml",
    "usersmartfolder.xml",
    "usersmartfilter.xml"
  ]
})"}}));
  const auto listed = list_prefs_backups(root);
  // The last number counts the pairs in `files`, so the five absent names add nothing to it.
  EXPECT_EQ(listed, (std::vector<BackupSummary>{{"1800000000", k_second, "before import", "", 1}}));
}

// The clock stands still during the loop, so each further mkdir meets EEXIST and the counter moves
// on: "1800000000", then "-1", then "-2".
TEST_F(PrefsBackups, IdsInOneSecondAreSThenSMinusOneThenSMinusTwo) {
  put(prefs, {{"UI.preset", "u"}});
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto made = backup_prefs(prefs, root, {}, {}, "before import", clock);
    ASSERT_TRUE(made) << test::error_text_of(made);
    names.push_back(made->filename().string());
  }
  // Anything already at a name, a stray file too, takes it out of use.
  test::write_file(root / "1800000001", "");
  clock.advance(std::chrono::seconds(1));
  auto next = backup_prefs(prefs, root, {}, {}, "before restore", clock);
  ASSERT_TRUE(next) << test::error_text_of(next);
  names.push_back(next->filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"1800000000", "1800000000-1", "1800000000-2",
                                             "1800000001-1"}));
  // Newest first; in one second S-2, S-1, S, compared as text.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"1800000001-1", "1800000000-2", "1800000000-1",
                                                    "1800000000"}));
}

TEST_F(PrefsBackups, TwoBackupsRacingInOneSecondEndInTheirOwnFolders) {
  put(prefs, {{"UI.preset", "u"}, {"config.user.xml", "c"}});
  // Sized before the threads start, so each writes its own element and the vector never moves. A
  // failed backup leaves its path empty, which the assertions after the join detect.
  std::vector<fs::path> made(2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < made.size(); ++i) {
    threads.emplace_back([&, i] {
      auto one = backup_prefs(prefs, root, {}, {}, "before import", clock);
      if (one) made[i] = *one;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(made[0].empty());
  ASSERT_FALSE(made[1].empty());
  EXPECT_NE(made[0], made[1]);
  // Different names alone would not show that the two runs kept apart; reading each folder back
  // checks its manifest and digests too.
  for (const auto& folder : made) {
    auto read = read_prefs_backup(folder);
    ASSERT_TRUE(read) << test::error_text_of(read);
    EXPECT_EQ(read->files, (std::vector<PrefsFile>{{"UI.preset", "u"}, {"config.user.xml", "c"}}));
  }
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"1800000000-1", "1800000000"}));
}

// Each case spoils a fresh copy of one good backup in a single way, then expects the exact error
// from reading it and its absence from the list. The changed copy goes from "u" to "U", the same
// length, so only the digest can tell.
TEST_F(PrefsBackups, DamagedBackupsAreRefusedAndNotListed) {
  const fs::path good = backup_of({{"UI.preset", "u"}, {"config.user.xml", "c"}});
  const std::string manifest = test::read_file(good / "backup.json");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string error;
  } cases[] = {
      {"no manifest", [](const fs::path& b) { fs::remove(b / "backup.json"); },
       "No such file or directory (os error 2)"},
      {"cut manifest",
       [&](const fs::path& b) { test::write_file(b / "backup.json", manifest.substr(0, 40)); },
       "EOF while parsing a string at line 3 column 14"},
      {"not JSON", [](const fs::path& b) { test::write_file(b / "backup.json", "{x"); },
       "key must be a string at line 1 column 2"},
      {"a key twice",
       [](const fs::path& b) {
         // The second madeAt spans columns 57 to 64, and the error points at its closing quote.
         // `absent` is left out here and in the next two cases, which is allowed because the field
         // is defaulted.
         test::write_file(b / "backup.json",
                          R"({"madeAt":1,"reason":"r","resolveVersion":"","files":[],"madeAt":2})");
       },
       "duplicate field `madeAt` at line 1 column 64"},
      {"an unlisted key twice",
       [](const fs::path& b) {
         // An unknown key is accepted once but not twice, since the record asks for unique keys
         // whether or not they are declared.
         test::write_file(
             b / "backup.json",
             R"({"madeAt":1,"reason":"r","resolveVersion":"","files":[],"x":1,"x":2})");
       },
       "duplicate field `x` at line 1 column 65"},
      {"a field missing",
       [](const fs::path& b) {
         // The reader can only tell that a field is missing once the object ends, so the column is
         // that of the closing brace, 36.
         test::write_file(b / "backup.json", R"({"madeAt":1,"reason":"r","files":[]})");
       },
       "missing field `resolveVersion` at line 1 column 36"},
      {"a changed copy", [](const fs::path& b) { test::write_file(b / "UI.preset", "U"); },
       "The backup of UI.preset did not pass the SHA-256 check."},
      {"a listed copy missing", [](const fs::path& b) { fs::remove(b / "config.user.xml"); },
       "config.user.xml: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = root / "1";
    // Clears the previous case's damage. Without this, fs::copy would also fail on the files
    // already there.
    fs::remove_all(copy);
    // Without the recursive option this copies only the files directly in the folder, which is all
    // a backup holds.
    fs::copy(good, copy);
    c.damage(copy);
    EXPECT_EQ(test::error_text_of(read_prefs_backup(copy)), c.error);
    // A damaged backup must drop out without hiding the good one beside it.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{good.filename().string()});
  }
}

TEST_F(PrefsBackups, ListingSkipsWhatIsNoBackupAndCountsEveryPair) {
  EXPECT_TRUE(list_prefs_backups(root).empty());  // no root yet
  // The empty folder fails for want of a backup.json, and the plain file fails because nothing can
  // be opened beneath it; both are passed over without ending the listing.
  fs::create_directories(root / "empty-folder");
  test::write_file(root / "a-file", "x");
  EXPECT_TRUE(list_prefs_backups(root).empty());
  // Pairs outside the six are skipped by a restore but still counted; a missing absent is none.
  const fs::path odd = root / "5";
  test::put_file(odd / "UI.preset", "u");
  // Two of the three pairs carry the digest "00", which no file could match. The backup still
  // reads well because those names are skipped before they are opened, which the "../UI.preset"
  // entry relies on. The single unknown key is ignored.
  test::write_file(odd / "backup.json",
                   R"({"madeAt":5,"reason":"before restore","resolveVersion":"18.6.6","other":1,)"
                   R"("files":[["backup.json","00"],["../UI.preset","00"],["UI.preset",")" +
                       sha256_hex("u") + R"("]]})");
  // Three pairs are counted here although the read below yields one file.
  EXPECT_EQ(list_prefs_backups(root),
            (std::vector<BackupSummary>{{"5", 5, "before restore", "18.6.6", 3}}));
  auto read = read_prefs_backup(odd);
  ASSERT_TRUE(read) << test::error_text_of(read);
  EXPECT_EQ(read->files, (std::vector<PrefsFile>{{"UI.preset", "u"}}));
  EXPECT_TRUE(read->absent.empty());
}

TEST_F(PrefsBackups, RestoreWritesTheBackupsFilesAndRemovesItsAbsentOnes) {
  // This backup holds one file and lists the other five names as absent, so restoring it has to
  // remove the keyboard and smart filter files. notes.txt and .version are in neither list and
  // must survive.
  const fs::path saved = backup_of({{"UI.preset", "u1"}});
  put(prefs, {{"UI.preset", "u0"},
              {"keyboard.preset.xml", "k0"},
              {"usersmartfilter.xml", "f0"},
              {"notes.txt", "n"},
              {".version", "Resolve.Version=19.0\n"}});
  // Moves the restore's own backup to "1800000007", which sorts ahead of the saved one and so
  // becomes listed[0].
  clock.advance(std::chrono::seconds(7));
  const auto restored = restore_prefs_files(prefs, root, saved, clock);
  ASSERT_TRUE(restored) << test::error_text_of(restored);
  EXPECT_EQ(
      test::folder_tree(prefs),
      (Tree{{"UI.preset", "u1"}, {"notes.txt", "n"}, {".version", "Resolve.Version=19.0\n"}}));
  // What was there is a backup of its own, and restoring that undoes the restore.
  const auto listed = list_prefs_backups(root);
  ASSERT_EQ(listed.size(), 2u);
  // The three files are those present before the restore, and 19.0 comes from the .version file.
  EXPECT_EQ(listed[0], (BackupSummary{"1800000007", k_second + 7, "before restore", "19.0", 3}));
  ASSERT_TRUE(restore_prefs_files(prefs, root, root / listed[0].id, clock));
  EXPECT_EQ(test::folder_tree(prefs), (Tree{{"UI.preset", "u0"},
                                            {"keyboard.preset.xml", "k0"},
                                            {"usersmartfilter.xml", "f0"},
                                            {"notes.txt", "n"},
                                            {".version", "Resolve.Version=19.0\n"}}));
}

TEST_F(PrefsBackups, AWriteFailingOnTheThirdFileIsRolledBack) {
  // usersmartfolder.xml is missing from this backup, so a finished restore would delete it.
  // Finding it afterwards is part of showing that the old state is back.
  const fs::path saved =
      backup_of({{"keyboard.preset.xml", "k1"}, {"UI.preset", "u1"}, {"config.user.xml", "c1"}});
  const Tree before{{"keyboard.preset.xml", "k0"},
                    {"UI.preset", "u0"},
                    {"config.user.xml", "c0"},
                    {"usersmartfolder.xml", "s0"}};
  put(prefs, before);
  // Injected at the write's fault point, once: the rollback's own writes go through.
  bool failed_once = false;
  // The hook gets the bytes read back after a write, and emptying them makes the digest check fail
  // as if the disk had returned something else.
  set_read_back_fault([&](std::string_view name, std::string& bytes) {
    if (name == "config.user.xml" && !failed_once) {
      failed_once = true;
      bytes.clear();
    }
  });
  const auto restored = restore_prefs_files(prefs, root, saved, clock);
  // Cleared at once, because the hook refers to a local variable of this test and would otherwise
  // be left pointing at it after the test ends.
  set_read_back_fault(nullptr);
  EXPECT_EQ(test::error_text_of(restored),
            "Could not write config.user.xml: the written file did not pass the SHA-256 check. "
            "Your previous preferences were put back.");
  EXPECT_EQ(test::folder_tree(prefs), before);
}

TEST_F(PrefsBackups, AFolderAtTheThirdFilesTemporaryNameLeavesTheOldFiles) {
  const fs::path saved =
      backup_of({{"keyboard.preset.xml", "k1"}, {"UI.preset", "u1"}, {"config.user.xml", "c1"}});
  // config.user.xml is left out on purpose. The restore's own backup then records it as absent, so
  // putting things back never needs the temporary name that the folder below blocks; with the file
  // present, the roll-back would meet the same obstacle.
  put(prefs, {{"keyboard.preset.xml", "k0"}, {"UI.preset", "u0"}, {"usersmartfolder.xml", "s0"}});
  fs::create_directory(prefs / "config.user.xml.montaro-partial");
  // Taken after the blocking folder is made, so that the folder belongs to the state expected at
  // the end.
  const Tree before = test::folder_tree(prefs);
  const auto restored = restore_prefs_files(prefs, root, saved, clock);
  EXPECT_EQ(test::error_text_of(restored),
            "Could not write config.user.xml: Is a directory (os error 21). Your previous "
            "preferences were put back.");
  EXPECT_EQ(test::folder_tree(prefs), before);
}

TEST_F(PrefsBackups, APutBackThatFailsTooSaysWhereTheBackupIs) {
  const fs::path saved = backup_of({{"keyboard.preset.xml", "k1"}, {"UI.preset", "u1"}});
  put(prefs, {{"keyboard.preset.xml", "k0"}, {"UI.preset", "u0"}});
  // Unlike the one-time fault above, this one strikes whenever UI.preset is written, so the
  // restore and then the roll-back both fail on it.
  set_read_back_fault([](std::string_view name, std::string& bytes) {
    if (name == "UI.preset") bytes.clear();
  });
  const auto restored = restore_prefs_files(prefs, root, saved, clock);
  set_read_back_fault(nullptr);
  const std::string check =
      "Could not write UI.preset: the written file did not pass the SHA-256 check";
  // The same check text appears twice, once for the change and once for the roll-back. The folder
  // is "-1" because the saved backup took the plain name in the same second.
  EXPECT_EQ(test::error_text_of(restored), check +
                                               ". Putting your previous preferences back also "
                                               "failed (" +
                                               check + "); they are in " +
                                               (root / "1800000000-1").string() + ".");
  // The old contents are intact here because making a backup reads its copies back directly,
  // without passing through the hook.
  EXPECT_EQ(test::read_file(root / "1800000000-1" / "UI.preset"), "u0");
}

TEST_F(PrefsBackups, FailuresBeforeTheChangeLeaveThePreferencesAlone) {
  const Tree before{{"UI.preset", "u0"}};
  put(prefs, before);
  // A folder at a listed name gives EISDIR rather than ENOENT, so it counts as a failed read and
  // not as an absent file, and the backup stops before anything is written to the preferences.
  fs::create_directory(prefs / "config.user.xml");
  EXPECT_EQ(test::error_text_of(
                backup_prefs(prefs, root, {{"UI.preset", "u1"}}, {}, "before import", clock)),
            "Could not read config.user.xml to back it up: Is a directory (os error 21). Nothing "
            "was changed.");
  EXPECT_EQ(test::read_file(prefs / "UI.preset"), "u0");
  // The folder it got as far as keeps its name and is never listed.
  EXPECT_TRUE(fs::is_directory(root / "1800000000"));
  // The manifest is written after all the copies, so a backup that stopped early has none and
  // cannot be mistaken for a whole one.
  EXPECT_TRUE(list_prefs_backups(root).empty());

  test::TempDir other;
  // A plain file where the root belongs makes create_directories fail, before any numbered folder
  // is tried.
  test::write_file(other / "root", "a file");
  EXPECT_EQ(
      test::error_text_of(backup_prefs(prefs, other / "root", {}, {}, "before import", clock)),
      "Could not make the backup folder: Not a directory (os error 20)");
}

TEST_F(PrefsBackups, WhileResolveRunsRestoreAndImportRefuseAndMakeNoBackup) {
  const fs::path saved = backup_of({{"UI.preset", "u1"}});
  put(prefs, {{"UI.preset", "u0"}});
  const std::string name = "resolve-stand-in";
  test::EnvGuard wanted("MONTARO_RESOLVE_PROCESS", name);
  test::RunningProgram resolve(dir.path(), name);
  // A started program may take a moment to show up, and calling restore too early would let it go
  // ahead.
  ASSERT_TRUE(test::wait_for([] { return resolve::resolve_running(); }));
  EXPECT_EQ(test::error_text_of(restore_prefs_files(prefs, root, saved, clock)),
            std::string(k_close_resolve_first));
  EXPECT_EQ(test::error_text_of(import_prefs_files(prefs, root, {{"UI.preset", "u2"}}, clock)),
            std::string(k_close_resolve_first));
  EXPECT_EQ(test::read_file(prefs / "UI.preset"), "u0");
  // Only the saved backup is listed, so both refusals came before a new one was made.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{saved.filename().string()});
}

// An import passes no names to remove, so usersmartfolder.xml stays although the import does not
// mention it; a restore would delete a file its backup lists as absent.
TEST_F(PrefsBackups, ImportBacksUpThenWrites) {
  put(prefs, {{"UI.preset", "u0"}, {"usersmartfolder.xml", "s0"}});
  auto made =
      import_prefs_files(prefs, root, {{"UI.preset", "u1"}, {"config.user.xml", "c1"}}, clock);
  ASSERT_TRUE(made) << test::error_text_of(made);
  EXPECT_EQ(test::folder_tree(prefs),
            (Tree{{"UI.preset", "u1"}, {"config.user.xml", "c1"}, {"usersmartfolder.xml", "s0"}}));
  auto read = read_prefs_backup(*made);
  ASSERT_TRUE(read);
  // The backup holds the old UI.preset and no config.user.xml, so restoring it would also take
  // away the file this import added.
  EXPECT_EQ(read->files,
            (std::vector<PrefsFile>{{"UI.preset", "u0"}, {"usersmartfolder.xml", "s0"}}));
  EXPECT_EQ(list_prefs_backups(root)[0].reason, "before import");
}

// Only the characters are checked, not the shape, so "-" passes although no backup is ever given
// that name.
TEST(PrefsBackupIds, OnlyDigitsAndHyphens) {
  for (const char* id : {"1800000000", "1800000000-2", "-", "0"})
    EXPECT_TRUE(is_backup_id(id)) << id;
  // The empty id needs its own test in is_backup_id, as all_of is true for an empty range.
  // Refusing "." and "/" is what keeps an id from naming a place outside the root.
  for (const char* id : {"", "18a", "1.2", "..", "1/2", "1\\2", "../1", " 1", "1\n"}) {
    EXPECT_FALSE(is_backup_id(id)) << id;
  }
}

}  // namespace
}  // namespace montaro::prefs
