/*
 * Checks how recorded folder links are stored and led to a new place, using a real database and
 * real symlinks in a temporary folder. The tests record links through upsert_link, let
 * restore_links work on them, then compare both sides: where the link on disk leads and what its
 * row says. Each helper takes the database lock for itself and drops it on return.
 */
#include "app/pulls/folder_links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/core/app_state.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;

// The defaults matter: looking up a link that has no row gives an empty target, which then fails
// the comparison.
struct LinkRow {
  std::string target;
  std::int64_t at = 0;
  std::int64_t temporary = 0;
};

class FolderLinksTest : public ::testing::Test {
 protected:
  std::map<std::string, LinkRow> rows() {
    std::map<std::string, LinkRow> out;
    auto db = t.state->lock_database();
    auto query = db->db.query("SELECT link, target, at, temporary FROM links");
    EXPECT_TRUE(query);
    while (*query->step()) {
      out[*query->column_text(0)] = {*query->column_text(1), *query->column_int(2), *query->column_int(3)};
    }
    return out;
  }
  void upsert(const fs::path& link, const fs::path& target) {
    auto db = t.state->lock_database();
    auto done = upsert_link(db->db, link.string(), target.string());
    ASSERT_TRUE(done) << done.error().full_text();
  }

  test::TestState t;
  test::TempDir dir;
};

// A second upsert of the same link changes its target and time but must not clear the temporary
// mark set before.
TEST_F(FolderLinksTest, UpsertKeepsOneRowAndItsTemporaryMark) {
  {
    // The scope gives the lock back before upsert() takes it again.
    auto db = t.state->lock_database();
    ASSERT_TRUE(db->db.run("INSERT INTO links (link, target, at, temporary) VALUES ('/l', '/old', 5, 0)"));
    ASSERT_TRUE(mark_link_temporary(db->db, "/l"));
  }
  upsert("/l", "/new");
  auto now = rows();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now["/l"].target, "/new");
  EXPECT_EQ(now["/l"].temporary, 1);
  // Far above the 5 the row was inserted with, so the time was renewed too.
  EXPECT_GT(now["/l"].at, 1'700'000'000);
  upsert("/other", "/x");
  EXPECT_EQ(rows()["/other"].temporary, 0);
}

// The new folder has a matching Sub, so the old folder still being there is the one thing that
// holds the link back.
TEST_F(FolderLinksTest, NothingIsReMadeWhileTheOldFolderStillExists) {
  fs::create_directories(dir / "Old" / "Sub");
  fs::create_directories(dir / "New" / "Sub");
  fs::create_directory_symlink(dir / "Old" / "Sub", dir / "link");
  upsert(dir / "link", dir / "Old" / "Sub");
  EXPECT_EQ(restore_links(*t.state, (dir / "Old").string(), (dir / "New").string(), {}), 0u);
  EXPECT_EQ(fs::read_symlink(dir / "link"), dir / "Old" / "Sub");
}

TEST_F(FolderLinksTest, LinksIntoTheLostFolderLeadIntoTheNewOne) {
  const fs::path old_folder = dir / "Old";
  const fs::path fresh = dir / "New";
  fs::create_directories(fresh / "Sub" / "Deeper");
  // Old itself is never created, which is what makes it lost; Old2 merely begins with the same
  // text and must not be taken for a folder inside it.
  fs::create_directories(dir / "Old2");
  fs::create_directories(dir / "Links");
  // "deeper" goes from Old/Sub/Deeper to New/Sub/Deeper, keeping the part below the folder.
  // "missing" stays as it was because New has no Gone to lead to.
  struct Case {
    std::string name;
    fs::path target;
    bool recorded;         // in `links`; otherwise among the further paths
    fs::path now_leads_to;  // empty: left as it was
  } cases[] = {
      {"whole", old_folder, true, fresh},
      {"deeper", old_folder / "Sub" / "Deeper", true, fresh / "Sub" / "Deeper"},
      {"trailing", dir / "Old/", false, fresh},
      {"sibling", dir / "Old2", true, {}},
      // This PC tells letter case apart: another spelling is another folder.
      {"case", dir / "old", true, {}},
      {"missing", old_folder / "Gone", true, {}},
  };
  std::vector<std::string> further;
  for (const Case& c : cases) {
    const fs::path link = dir / "Links" / c.name;
    fs::create_directory_symlink(c.target, link);
    if (c.recorded) upsert(link, c.target);
    else further.push_back(link.string());
  }
  // Given twice, and a path that is no link at all.
  further.push_back((dir / "Links" / "whole").string());
  test::put_file(dir / "Links" / "plain", "x");
  further.push_back((dir / "Links" / "plain").string());

  // Counts "whole", "deeper" and "trailing". "whole" is both recorded and among the further paths
  // but counts once.
  EXPECT_EQ(restore_links(*t.state, old_folder.string(), fresh.string(), further), 3u);
  auto now = rows();
  for (const Case& c : cases) {
    const fs::path link = dir / "Links" / c.name;
    const fs::path expected = c.now_leads_to.empty() ? c.target : c.now_leads_to;
    EXPECT_EQ(fs::read_symlink(link), expected) << c.name;
    // "trailing" had no row before, so finding one shows that a further path is recorded once it
    // is led to the new folder. Recorded links left alone keep their old target.
    if (c.recorded || !c.now_leads_to.empty()) {
      EXPECT_EQ(now[link.string()].target, expected.string()) << c.name;
    }
  }
  EXPECT_EQ(test::read_file(dir / "Links" / "plain"), "x");
}

}  // namespace
}  // namespace montaro::pulls
