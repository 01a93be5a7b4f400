/*
 * Runs the folder functions against real files in temporary folders and often compares the whole
 * tree afterwards, so a leftover temporary file or a touched neighbour fails a test as surely as
 * wrong contents. Failures are provoked in two ways: by putting a file or folder where the code
 * needs the other kind, and by a fault set on the read-back. Some expected messages hold Linux
 * error texts and numbers.
 */
#include "app/prefs/prefs_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/prefs/write_fault.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::prefs {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Empty and unset mean the same for both variables, but relative paths differ: the override keeps
// "relative/prefs" as it is, while a HOME of "home/ann" gives no folder.
TEST(PrefsFolder, TheOverrideThenHomeThenNone) {
  struct Case {
    std::optional<std::string> override_folder;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  } cases[] = {
      {"/srv/prefs", "/home/ann", "/srv/prefs"},
      {"relative/prefs", std::nullopt, "relative/prefs"},  // taken as it is, need not exist
      {"", "/home/ann", "/home/ann/.local/share/DaVinciResolve/Preferences"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/DaVinciResolve/Preferences"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"", "home/ann", std::nullopt},  // a home that is not a full path is no home
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_folder.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    test::EnvGuard override_folder("MONTARO_RESOLVE_PREFS", c.override_folder);
    test::EnvGuard home("HOME", c.home);
    const auto folder = prefs_folder();
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.folder);
  }
}

TEST(PrefsFiles, OnlyTheSixNamesExactly) {
  ASSERT_EQ(prefs_file_list().size(), 6u);
  for (const auto& entry : prefs_file_list()) EXPECT_TRUE(is_prefs_file(entry.name));
  // Near misses: other files, changed case, a folder in front, a leading space and the empty name.
  for (const char* name : {"user.presets.xml", "backup.json", "Config.user.xml", "ui.preset",
                           "sub/UI.preset", "../UI.preset", " UI.preset", ""}) {
    EXPECT_FALSE(is_prefs_file(name)) << name;
  }
  EXPECT_EQ(prefs_file_list()[1].name, "UI.preset");
  EXPECT_EQ(prefs_file_list()[4].label, "Smart bins");
}

TEST(PrefsFiles, VersionFromConfigElseDotVersion) {
  // In the case with two markers the value starts after the first and ends at the next quote,
  // which belongs to the second, hence "19.0b DbAppVer=". An empty attribute still wins over
  // .version, whereas a config without the full marker, or not in UTF-8, is passed over.
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> version;
    std::string expected;
  } cases[] = {
      {"config wins", R"(<Config DbAppVer="19.1.4" x="1"/>)", "Resolve.Version=18.6.6\n", "19.1.4"},
      {"empty attribute", R"(<Config DbAppVer="" />)", "Resolve.Version=18.6.6\n", ""},
      {"first marker, to the end", R"(a DbAppVer="19.0b DbAppVer="2")", std::nullopt,
       "19.0b DbAppVer="},
      {"unclosed", "DbAppVer=\"20.1", std::nullopt, "20.1"},
      {"no quote after the marker", "DbAppVer=19", "Resolve.Version=18.6.6", "18.6.6"},
      {"trimmed, carriage return", std::nullopt, "Other=1\nResolve.Version= 18.6.6 \r\nx",
       "18.6.6"},
      {"case-sensitive marker", std::nullopt, "resolve.version=18.6.6\n", ""},
      {"first line wins", std::nullopt, "Resolve.Version=1\nResolve.Version=2", "1"},
      {"config not UTF-8", std::string("DbAppVer=\"\xff\""), "Resolve.Version=17\n", "17"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no file of an earlier one can answer for a missing one.
    test::TempDir dir;
    if (c.config) test::write_file(dir / "config.user.xml", *c.config);
    if (c.version) test::write_file(dir / ".version", *c.version);
    EXPECT_EQ(resolve_prefs_version(dir.path()), c.expected);
  }
  EXPECT_EQ(resolve_prefs_version("/nonexistent/montaro-prefs"), "");
}

TEST(PrefsFiles, Sha256IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PrefsFiles, WritingAnEmptyListMakesTheFolder) {
  test::TempDir dir;
  const fs::path folder = dir / "a" / "b";
  // The second call runs only if the first fails, because the streamed message is evaluated only
  // then.
  ASSERT_TRUE(write_prefs_file(folder, {})) << test::error_text_of(write_prefs_file(folder, {}));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(test::folder_tree(folder), Tree{});
}

TEST(PrefsFiles, WritesReplaceAndLeaveNoTemporaryFile) {
  test::TempDir dir;
  test::write_file(dir / "UI.preset", "old");
  test::write_file(dir / "other.txt", "kept");
  // Covers replacing a file and creating one; empty contents must still produce a file.
  const auto written =
      write_prefs_file(dir.path(), {{"UI.preset", "new"}, {"config.user.xml", ""}});
  ASSERT_TRUE(written) << test::error_text_of(written);
  EXPECT_EQ(test::folder_tree(dir.path()),
            (Tree{{"UI.preset", "new"}, {"config.user.xml", ""}, {"other.txt", "kept"}}));
}

TEST(PrefsFiles, AReadBackThatDiffersIsRefusedWithTheOldFileKept) {
  // Injected at the write's named fault point: the read-back of UI.preset comes back changed.
  test::TempDir dir;
  test::write_file(dir / "UI.preset", "old");
  // Turns the read-back "new" into "new!", so its digest differs although the disk holds the right
  // bytes.
  set_read_back_fault([](std::string_view name, std::string& bytes) {
    if (name == "UI.preset") bytes += "!";
  });
  const auto written = write_prefs_file(dir.path(), {{"UI.preset", "new"}});
  // Cleared before the checks, because the fault would otherwise stay set for later writes on this
  // thread.
  set_read_back_fault(nullptr);
  EXPECT_EQ(test::error_text_of(written),
            "Could not write UI.preset: the written file did not pass the SHA-256 check");
  EXPECT_EQ(test::folder_tree(dir.path()), (Tree{{"UI.preset", "old"}}));
}

TEST(PrefsFiles, WritingThreeWhereTheSecondFailsKeepsTheFirstAndSkipsTheThird) {
  test::TempDir dir;
  test::write_file(dir / "keyboard.preset.xml", "k0");
  test::write_file(dir / "UI.preset", "u0");
  test::write_file(dir / "config.user.xml", "c0");
  // A folder where the second file's temporary copy would go: it can't be opened for writing.
  fs::create_directory(dir / "UI.preset.montaro-partial");
  const auto written = write_prefs_file(
      dir.path(), {{"keyboard.preset.xml", "k1"}, {"UI.preset", "u1"}, {"config.user.xml", "c1"}});
  EXPECT_EQ(test::error_text_of(written),
            "Could not write UI.preset: Is a directory (os error 21)");
  // k1 stays because its rename was done before the failure, and c0 because the loop stopped
  // there. The folder in the temporary file's place survives the clean-up, as unlink doesn't
  // remove folders.
  EXPECT_EQ(test::folder_tree(dir.path()), (Tree{{"keyboard.preset.xml", "k1"},
                                                 {"UI.preset", "u0"},
                                                 {"UI.preset.montaro-partial", "folder"},
                                                 {"config.user.xml", "c0"}}));
}

TEST(PrefsFiles, AFolderThatCannotBeMadeIsTheSystemsTextAlone) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  // The parent is a plain file, so making the folder fails before any preference file is tried,
  // and the message names none.
  EXPECT_EQ(test::error_text_of(write_prefs_file(dir / "file" / "prefs", {{"UI.preset", "u"}})),
            "Not a directory (os error 20)");
}

TEST(PrefsFiles, RemovingSkipsOtherNamesAndMissingFiles) {
  test::TempDir dir;
  test::write_file(dir / "UI.preset", "u");
  test::write_file(dir / "backup.json", "b");
  test::write_file(dir / "notes.txt", "n");
  // UI.preset is deleted and config.user.xml, which isn't there, counts as removed. The other two
  // names aren't in the table, so they are passed over without touching the disk.
  const auto removed = remove_prefs_files(
      dir.path(), {"UI.preset", "backup.json", "config.user.xml", "../notes.txt"});
  ASSERT_TRUE(removed) << test::error_text_of(removed);
  EXPECT_EQ(test::folder_tree(dir.path()), (Tree{{"backup.json", "b"}, {"notes.txt", "n"}}));

  // A folder under an allowed name makes unlink fail with something other than a missing file, so
  // the error is reported.
  fs::create_directory(dir / "usersmartfilter.xml");
  EXPECT_EQ(test::error_text_of(remove_prefs_files(dir.path(), {"usersmartfilter.xml"})),
            "Could not remove usersmartfilter.xml: Is a directory (os error 21)");
}

}  // namespace
}  // namespace montaro::prefs
