/*
 * Checks which paths count as clean and absolute, and which shared folder is chosen for a file.
 * The share tests insert rows with chosen ids straight into the database, then ask share_for_file,
 * which takes the lock itself, so a test must let go of its own connection first.
 */
#include "app/obs/share_for_file.hpp"

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::obs {
namespace {

TEST(CleanAbsolutePath, OnlyAbsoluteNormalisedPathsPass) {
  struct Case {
    std::string_view path;
    bool clean;
  };
  // The last case passes its length because a plain literal would end at the NUL, leaving "/a/b",
  // which is clean.
  const Case cases[] = {
      {"/home/ana/Videos/a.mkv", true},
      {"/a", true},
      {"/a/b..c/.hidden", true},
      {"", false},
      {"/", false},
      {"a/b.mkv", false},
      {"./a.mkv", false},
      {"/a/../b.mkv", false},
      {"/a/./b.mkv", false},
      {"/a/..", false},
      {"/a//b.mkv", false},
      {"/a/b/", false},
      {"C:\\Videos\\a.mkv", false},
      {std::string_view("/a/b\0c", 6), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_clean_absolute_path(c.path), c.clean) << c.path;
  }
}

class ShareForFileTest : public ::testing::Test {
 protected:
  // The ids are given by the caller because they decide ties. An empty `workspace` is stored as
  // NULL, which keeps the share from holding any file.
  void share(std::int64_t id, const char* folder, std::optional<std::int64_t> workspace,
             std::optional<std::string> project = std::nullopt) {
    auto connection = t.state->lock_database();
    auto statement = connection->db
                         .query("INSERT INTO shares (id, folder, created_at, workspace_id, project) "
                                "VALUES (?1, ?2, 0, ?3, ?4)",
                                id, std::string_view(folder), workspace, project)
                         .value();
    ASSERT_TRUE(statement.run());
  }
  test::TestState t;
};

TEST_F(ShareForFileTest, TheLongestHoldingFolderWinsAtAComponentBoundary) {
  share(1, "/media/Videos", 7);
  // Lies inside share 1, so a file below it is held by both and the longer folder has to win.
  share(2, "/media/Videos/OBS", 8, "p1");
  share(3, "/media/Trailing/", 7, "p2");
  share(4, "/media/Unlinked", std::nullopt);
  share(5, "/media/Same/A", 7, "first");
  // Lengths are compared as stored, slash included, so this folder beats share 5 by one character.
  share(6, "/media/Same/A/", 9, "later");  // longer as stored; holds the same files
  struct Case {
    std::string_view file;
    std::optional<ShareFile> held;
  };
  const Case cases[] = {
      {"/media/Videos/OBS/a.mkv", ShareFile{"a.mkv", "p1", 2, 8}},
      {"/media/Videos/2024/b.mkv", ShareFile{"2024/b.mkv", std::nullopt, 1, 7}},
      {"/media/Trailing/a.mkv", ShareFile{"a.mkv", "p2", 3, 7}},
      {"/media/Same/A/c.mov", ShareFile{"c.mov", "later", 6, 9}},
      // Compared as stored: case matters.
      {"/media/videos/OBS/a.mkv", std::nullopt},
      {"/MEDIA/VIDEOS/A.MKV", std::nullopt},
      // Not at a component boundary, the folder itself, or a share without a workspace.
      {"/media/Videos2/a.mkv", std::nullopt},
      {"/media/Videos", std::nullopt},
      {"/media/Videos/", std::nullopt},
      {"/media/Trailing", std::nullopt},
      {"/media/Unlinked/a.mkv", std::nullopt},
      // Not a clean absolute path: never held, even when the text starts with a folder.
      {"/media/Videos/../Secret/a.mkv", std::nullopt},
      {"/media/Videos/./a.mkv", std::nullopt},
      {"/media/Videos//a.mkv", std::nullopt},
      {"media/Videos/a.mkv", std::nullopt},
      {"\\media\\Videos\\a.mkv", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share_for_file(*t.state, c.file), c.held) << c.file;
  }
}

TEST_F(ShareForFileTest, OnEqualLengthTheLaterShareWins) {
  share(3, "/media/Tie/abc", 7, "low");
  share(9, "/media/Tie/abc", 7, "high");
  // Not a candidate at all: "/media/Tie/ab" is a prefix of the file's text, but the next character
  // is "c" and not "/". The choice is between ids 3 and 9, whose folders are equal.
  share(4, "/media/Tie/ab", 7, "shorter");
  EXPECT_EQ(share_for_file(*t.state, "/media/Tie/abc/f.mp4"),
            (ShareFile{"f.mp4", "high", 9, 7}));
}

TEST_F(ShareForFileTest, TheRootHoldsEveryFileAndAFailedReadHoldsNone) {
  // Stripping the slash leaves an empty prefix, which still counts as a folder because the stored
  // text wasn't empty. The path inside is then the file without its first "/".
  share(1, "/", 5);
  EXPECT_EQ(share_for_file(*t.state, "/a/b.mkv"), (ShareFile{"a/b.mkv", std::nullopt, 1, 5}));
  {
    auto connection = t.state->lock_database();
    // Text in the workspace column makes reading the shares fail. The list then stays empty, so
    // even the root share that held this file a moment ago gives no answer.
    ASSERT_TRUE(connection->db.exec("UPDATE shares SET workspace_id = 'not a number'"));
  }
  EXPECT_EQ(share_for_file(*t.state, "/a/b.mkv"), std::nullopt);
}

}  // namespace
}  // namespace montaro::obs
