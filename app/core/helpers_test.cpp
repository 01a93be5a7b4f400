/*
 * Pins down small core helpers by exact results: the names shown for a PC and a user, scope keys,
 * list copying, the clock, white-space trimming and opening a folder. The folder tests put a
 * recording shell script in the place of the desktop's program through MONTARO_OPEN_PROGRAM, so
 * they can compare the exact arguments it was started with. The other tests call a helper and
 * compare its return value directly, some of them from a table of cases.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/helpers.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

using test::EnvGuard;
using test::TempDir;

TEST(ThisPcName, NameAndProfile) {
  EXPECT_EQ(this_pc_name("EDIT-PC", "dev"), "EDIT-PC (dev)");
  // A missing name falls back to "Windows PC", while an empty one is used as it stands, so the
  // helper has to tell nullopt from "".
  EXPECT_EQ(this_pc_name(std::nullopt, "dev"), "Windows PC (dev)");
  EXPECT_EQ(this_pc_name("EDIT-PC", std::nullopt), "EDIT-PC");
  EXPECT_EQ(this_pc_name(std::nullopt, std::nullopt), "Windows PC");
  EXPECT_EQ(this_pc_name(" Edit PC ", std::nullopt), " Edit PC ");  // not trimmed
  EXPECT_EQ(this_pc_name("", std::nullopt), "");                    // set but empty
}

TEST(ThisPcName, UsesComputerNameOfThisPc) {
  // With the variable set here, the overload without a name argument gives a known result on
  // whatever machine the tests run.
  EnvGuard name("COMPUTERNAME", "EDIT-PC");
  EXPECT_EQ(this_pc_name("dev"), "EDIT-PC (dev)");
  EXPECT_EQ(this_pc_name(std::nullopt), "EDIT-PC");
}

TEST(NameFromEmail, Cases) {
  struct Case {
    std::string email;
    std::string expected;
  };
  // The name is the part before the first at sign with its first character in upper case:
  // "aNNA.b@x@y" is cut to "aNNA.b" and becomes "ANNA.b".
  const Case cases[] = {
      {"jana@example.com", "Jana"},
      {"jana", "Jana"},  // no at sign: the whole text
      {"@example.com", ""},
      {"", ""},
      {"7up@example.com", "7up"},
      {".dot@example.com", ".dot"},
      {"\u00dfen@example.com", "SSen"},  // the full mapping gives two characters
      {"\u00e9lodie@example.com", "\u00c9lodie"},
      {"ingrid@x", "Ingrid"},  // no Turkish dotted capital I
      {"\u0149ame@x", "\u02bcName"},
      {"aNNA.b@x@y", "ANNA.b"},  // only the first character changes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_from_email(c.email), c.expected) << "email: " << c.email;
  }
}

TEST(MyDisplayName, StoredNameElseNameFromEmail) {
  EXPECT_EQ(my_display_name(" Jana K ", "x@y"), " Jana K ");  // as stored, not trimmed
  EXPECT_EQ(my_display_name("   ", "jana@example.com"), "Jana");
  // Blank is meant in the Unicode sense: an ideographic space and a tab count as no name.
  EXPECT_EQ(my_display_name("\u3000\t", "jana@example.com"), "Jana");
  EXPECT_EQ(my_display_name("", "jana@example.com"), "Jana");
  EXPECT_EQ(my_display_name(std::nullopt, "jana@example.com"), "Jana");
  EXPECT_EQ(my_display_name(std::nullopt, std::nullopt), "");
  EXPECT_EQ(my_display_name("  ", std::nullopt), "");
}

TEST(NowMs, MillisecondsSince1970) {
  std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::int64_t now = base::now_ms();
  // Both values are cut to whole milliseconds, so equal is a valid outcome and a strict comparison
  // would fail at random.
  EXPECT_GE(now, before);
  EXPECT_GT(now, 1'600'000'000'000);  // later than 2020, so in milliseconds
}

TEST(FirstStrings, CopiesAtMostN) {
  std::vector<std::string> texts = {"a", "b", "c"};
  EXPECT_EQ(first_strings(texts, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first_strings(texts, 3), texts);
  // A limit above the size is cut down to it, three here, instead of reading past the end.
  EXPECT_EQ(first_strings(texts, 10), texts);
  EXPECT_TRUE(first_strings(texts, 0).empty());
  EXPECT_TRUE(first_strings({}, 5).empty());
}

TEST(ScopeKey, Places) {
  EXPECT_EQ(scope_key(std::nullopt), "library");
  EXPECT_EQ(scope_key("artifacts"), "artifacts");
  // The match with "artifacts" is exact in case, so a project called "Artifacts" gets the prefixed
  // key and doesn't collide with the reserved one.
  EXPECT_EQ(scope_key("Artifacts"), "project:Artifacts");
  EXPECT_EQ(scope_key("Edit 1"), "project:Edit 1");
  EXPECT_EQ(scope_key(""), "project:");
}

// Each test gets a stand-in for the desktop's opener that records its arguments.
class OpenInExplorer : public ::testing::Test {
 protected:
  OpenInExplorer() {
    // The argument count comes first, so a path split at its blanks would show as a number above
    // 1. The record is written under another name and then renamed, so recorded() can't find it
    // half written.
    test::write_file(opener_,
                     "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args.tmp\"\n"
                     "mv \"$0.args.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
  }

  std::optional<std::string> recorded() {
    auto args = opener_.string() + ".args";
    // The opener is a process of its own and may still be running when the call under test
    // returns, hence the wait; nullopt means that no record appeared in time.
    if (!test::wait_for([&] { return std::filesystem::exists(args); })) return std::nullopt;
    return test::read_file(args);
  }

  // The order of these members matters: each is built from the one before, and all of them exist
  // before the constructor body writes the script.
  TempDir dir_;
  std::filesystem::path opener_ = dir_ / "opener";
  EnvGuard program_{"MONTARO_OPEN_PROGRAM", opener_.string()};
};

TEST_F(OpenInExplorer, OpensAnExistingFolderWithItsPathAsTheOneArgument) {
  // Blanks, a semicolon, quotes and a command substitution: if a shell parsed the path, the
  // recorded count or text would differ.
  auto folder = dir_ / "Day 1; $(touch x) 'clips'";
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(open_in_explorer(folder.string()).ok());
  EXPECT_EQ(recorded(), "1\n" + folder.string() + "\n");
}

TEST_F(OpenInExplorer, FollowsLinks) {
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_TRUE(open_in_explorer((dir_ / "link").string()).ok());
  EXPECT_TRUE(recorded().has_value());
}

TEST_F(OpenInExplorer, RefusesWhatIsNoFolderOfThisPc) {
  test::write_file(dir_ / "file.txt", "x");
  std::filesystem::create_directory_symlink(dir_ / "gone", dir_ / "dangling");
  for (const std::string& path :
       {std::string("relative/folder"), std::string("."), (dir_ / "file.txt").string(),
        (dir_ / "missing").string(), (dir_ / "dangling").string(), std::string()}) {
    auto result = open_in_explorer(path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(base::error_text(result.error()), "That folder isn't on this PC.") << path;
  }
  EXPECT_FALSE(std::filesystem::exists(opener_.string() + ".args"));
}

TEST_F(OpenInExplorer, StartFailureGivesTheSystemsText) {
  // This replaces the fixture's opener. The folder itself is valid, so the failure can only come
  // from starting the program.
  EnvGuard missing("MONTARO_OPEN_PROGRAM", (dir_ / "no-such-opener").string());
  auto result = open_in_explorer(dir_.path().string());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(base::error_text(result.error()).find("No such file or directory"), std::string::npos)
      << base::error_text(result.error());
}

// Trimming stops at the first thing that is no white space, so the blanks inside "\xff x \xff"
// stay along with the bytes around them.
TEST(TrimWhiteSpace, UnicodeSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\u3000\u00a0x\u2003", "x"},        // ideographic, no-break and em spaces
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // a zero-width space is no white space
      {"\xff x \xff", "\xff x \xff"},      // ill-formed bytes stay
      {" \xc0\xa0 ", "\xc0\xa0"},          // an overlong space is no space
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace montaro::core
