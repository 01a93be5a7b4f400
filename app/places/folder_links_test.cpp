/*
 * Tests restore_links against real directories and symlinks in a temporary folder, and
 * repoint_pulls purely against table rows, since its paths never need to exist on disk. A test
 * seeds rows through the fixture helpers, makes one call, then reads the tables back as maps and
 * compares them. The helpers take the database lock for their own duration, so a test holds it
 * only inside a nested block that ends before the next helper call. RepointPullsTest builds on the
 * link fixture for its state and adds helpers for `folder_places` and `pulls`.
 */
#include "app/places/folder_links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/core/app_state.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

// What a `links` row holds besides the link path, which is the map key in rows().
struct LinkRow {
  std::string target;
  std::int64_t at = 0;
  std::int64_t temporary = 0;
};

// GoogleTest builds a new fixture object for each test, so rows and files of one test don't reach
// the next.
class FolderLinksTest : public ::testing::Test {
 protected:
  std::map<std::string, LinkRow> rows() {
    std::map<std::string, LinkRow> out;
    auto db = t.state->lock_database();
    auto query = db->db.query("SELECT link, target, at, temporary FROM links");
    EXPECT_TRUE(query);
    // The outer value of step() carries a failure, the inner one tells whether a row was read; the
    // loop ends at the first step without a row.
    while (*query->step()) {
      out[*query->column_text(0)] = {*query->column_text(1), *query->column_int(2),
                                     *query->column_int(3)};
    }
    return out;
  }
  // Returns void because ASSERT_TRUE needs that; a failure here ends the helper, not the calling
  // test. The lock is released on return, which lets restore_links take it afterwards.
  void upsert(const fs::path& link, const fs::path& target) {
    auto db = t.state->lock_database();
    auto done = upsert_link(db->db, link.string(), target.string());
    ASSERT_TRUE(done) << done.error().full_text();
  }

  test::TestState t;
  test::TempDir dir;
};

// The row starts with time 5 and gets its mark before the upsert, so a rewritten target and time
// next to a kept mark show which columns the update touches.
TEST_F(FolderLinksTest, UpsertKeepsOneRowAndItsTemporaryMark) {
  {
    // The block releases the lock before upsert() below takes it.
    auto db = t.state->lock_database();
    ASSERT_TRUE(
        db->db.run("INSERT INTO links (link, target, at, temporary) VALUES ('/l', '/old', 5, 0)"));
    ASSERT_TRUE(mark_link_temporary(db->db, "/l"));
  }
  upsert("/l", "/new");
  auto now = rows();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now["/l"].target, "/new");
  EXPECT_EQ(now["/l"].temporary, 1);
  // Far above the 5 inserted by hand, so the time was written again from the clock.
  EXPECT_GT(now["/l"].at, 1'700'000'000);
  upsert("/other", "/x");
  EXPECT_EQ(rows()["/other"].temporary, 0);
}

// `New/Sub` is there and would do as a target; only the presence of `Old` keeps the link as it is.
TEST_F(FolderLinksTest, NothingIsReMadeWhileTheOldFolderStillExists) {
  fs::create_directories(dir / "Old" / "Sub");
  fs::create_directories(dir / "New" / "Sub");
  fs::create_directory_symlink(dir / "Old" / "Sub", dir / "link");
  upsert(dir / "link", dir / "Old" / "Sub");
  EXPECT_EQ(restore_links(*t.state, (dir / "Old").string(), (dir / "New").string(), {}), 0u);
  EXPECT_EQ(fs::read_symlink(dir / "link"), dir / "Old" / "Sub");
}

// `Old` is never created, which makes it the lost folder. Under `New` there is `Sub/Deeper` but no
// `Gone`, so the "missing" link has no folder to be pointed at and keeps its target.
TEST_F(FolderLinksTest, LinksIntoTheLostFolderLeadIntoTheNewOne) {
  const fs::path old_folder = dir / "Old";
  const fs::path fresh = dir / "New";
  fs::create_directories(fresh / "Sub" / "Deeper");
  fs::create_directories(dir / "Old2");
  fs::create_directories(dir / "Links");
  struct Case {
    std::string name;
    fs::path target;
    bool recorded;          // in `links`; otherwise among the further paths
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
  // A symlink may be made to a target that doesn't exist, which is how links into the lost folder
  // come about here.
  for (const Case& c : cases) {
    const fs::path link = dir / "Links" / c.name;
    fs::create_directory_symlink(c.target, link);
    if (c.recorded)
      upsert(link, c.target);
    else
      further.push_back(link.string());
  }
  // Given twice, and a path that is no link at all.
  further.push_back((dir / "Links" / "whole").string());
  test::put_file(dir / "Links" / "plain", "x");
  further.push_back((dir / "Links" / "plain").string());

  // Three are "whole", "deeper" and "trailing". "whole" is both recorded and in `further`, yet
  // counts once; the plain file counts for nothing.
  EXPECT_EQ(restore_links(*t.state, old_folder.string(), fresh.string(), further), 3u);
  auto now = rows();
  for (const Case& c : cases) {
    const fs::path link = dir / "Links" / c.name;
    const fs::path expected = c.now_leads_to.empty() ? c.target : c.now_leads_to;
    EXPECT_EQ(fs::read_symlink(link), expected) << c.name;
    // "trailing" had no row before the call: a link from `further` that is re-made must be
    // recorded as well.
    if (c.recorded || !c.now_leads_to.empty()) {
      EXPECT_EQ(now[link.string()].target, expected.string()) << c.name;
    }
  }
  EXPECT_EQ(test::read_file(dir / "Links" / "plain"), "x");
}

// Places and downloads as the tables hold them after a repoint.
class RepointPullsTest : public FolderLinksTest {
 protected:
  // Starts with how 'download' and time 5, so a row that was re-pointed differs in both from one
  // left alone.
  void place(std::int64_t workspace, const std::string& doc_id, const std::string& dest) {
    auto db = t.state->lock_database();
    ASSERT_TRUE(db->db.run(
        "INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES (?1, ?2, ?3, "
        "'download', 5)",
        workspace, doc_id, dest));
  }
  // Answers the row id, since several downloads of one shared folder can exist and only the id
  // tells them apart.
  std::int64_t pull(std::int64_t workspace, const std::string& doc_id, const std::string& dest) {
    auto db = t.state->lock_database();
    EXPECT_TRUE(db->db.run(
        "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id) "
        "VALUES ('t', ?1, 'done', 1, 1, ?2, ?3)",
        dest, workspace, doc_id));
    return db->db.last_insert_rowid();
  }
  // doc id -> "dest (how)"
  std::map<std::string, std::string> places(std::int64_t workspace) {
    std::map<std::string, std::string> out;
    auto db = t.state->lock_database();
    auto query = db->db.query(
        "SELECT doc_id, dest, how, at FROM folder_places WHERE workspace_id = ?1", workspace);
    EXPECT_TRUE(query);
    while (*query->step()) {
      out[*query->column_text(0)] = *query->column_text(1) + " (" + *query->column_text(2) + ")";
      // A moved row must also have a new time; checking it here covers each test that reads
      // places.
      if (*query->column_text(2) == "moved") {
        EXPECT_GT(*query->column_int(3), 1'700'000'000);
      }
    }
    return out;
  }
  std::string dest_of(std::int64_t pull_id) {
    auto db = t.state->lock_database();
    auto query = db->db.query("SELECT dest FROM pulls WHERE id = ?1", pull_id);
    EXPECT_TRUE(query && *query->step());
    return *query->column_text(0);
  }
  // Holds the lock across the call, as repoint_pulls asks of its caller.
  base::Status repoint(std::string_view from, std::string_view to) {
    auto db = t.state->lock_database();
    return repoint_pulls(db->db, from, to);
  }
};

TEST_F(RepointPullsTest, PlacesInTheOldFolderMoveAndDownloadsOfExactlyThatPlaceFollow) {
  place(1, "share:7:1", "/m/Old/Show");
  place(1, "share:7:2", "/m/Old");
  place(1, "share:7:3", "/m/Old//Deep/./Er/");
  place(1, "share:7:4", "/m/Old2/Show");     // a sibling whose name starts the same
  place(1, "share:7:5", "/m/old/Show");      // another folder on this PC
  place(1, "share:7:6", "D:\\Old\\Show");    // a Windows form is never one of this PC's
  place(2, "share:7:1", "/m/Old/Other ws");  // every workspace's places
  const std::int64_t exact = pull(1, "share:7:1", "/m/Old/Show");
  const std::int64_t spelled = pull(1, "share:7:1", "/m/Old/Show/");
  const std::int64_t other_doc = pull(1, "share:7:4", "/m/Old/Show");
  const std::int64_t normalised = pull(1, "share:7:3", "/m/Old//Deep/./Er/");

  // The trailing slash is deliberate: `/m/Old/` has to match places stored without it.
  ASSERT_TRUE(repoint("/m/Old/", "/n/New"));
  EXPECT_EQ(places(1), (std::map<std::string, std::string>{
                           {"share:7:1", "/n/New/Show (moved)"},
                           {"share:7:2", "/n/New (moved)"},
                           {"share:7:3", "/n/New/Deep/Er (moved)"},
                           {"share:7:4", "/m/Old2/Show (download)"},
                           {"share:7:5", "/m/old/Show (download)"},
                           {"share:7:6", "D:\\Old\\Show (download)"},
                       }));
  EXPECT_EQ(places(2),
            (std::map<std::string, std::string>{{"share:7:1", "/n/New/Other ws (moved)"}}));
  EXPECT_EQ(dest_of(exact), "/n/New/Show");
  EXPECT_EQ(dest_of(spelled), "/m/Old/Show/");   // its text differs from the place's
  EXPECT_EQ(dest_of(other_doc), "/m/Old/Show");  // another shared folder's download
  // The download matched the place's text as it was stored, `/m/Old//Deep/./Er/`, and then took
  // the place's new, normalised value.
  EXPECT_EQ(dest_of(normalised), "/n/New/Deep/Er");

  // Moving to the root of a file system, and back.
  ASSERT_TRUE(repoint("/n/New", "/"));
  // `/n/New/Show` loses `/n/New` and is put under `/` without a doubled slash; the folder itself
  // becomes `/`.
  EXPECT_EQ(places(1)["share:7:1"], "/Show (moved)");
  EXPECT_EQ(places(1)["share:7:2"], "/ (moved)");
  // With `/` as the old folder, every path of this PC lies in it, so `/m/old/Show`, untouched so
  // far, moves too. The Windows-form place still doesn't.
  ASSERT_TRUE(repoint("/", "/back"));
  EXPECT_EQ(places(1)["share:7:1"], "/back/Show (moved)");
  EXPECT_EQ(places(1)["share:7:5"], "/back/m/old/Show (moved)");
  EXPECT_EQ(places(1)["share:7:6"], "D:\\Old\\Show (download)");
}

// Ignoring case applies to finding places: `d:\OLD\Show\Day 1` lies in `D:\Old`, and the part
// below the folder keeps its spelling. `D:\Older` shares only the first letters and stays.
TEST_F(RepointPullsTest, PlacesWrittenTheWindowsWayCompareWithoutCase) {
  place(1, "share:7:1", "D:\\Old\\Show");
  place(1, "share:7:2", "d:\\OLD\\Show\\Day 1");
  place(1, "share:7:3", "D:\\Older\\Show");
  place(1, "share:7:4", "/m/Old/Show");
  const std::int64_t exact = pull(1, "share:7:1", "D:\\Old\\Show");
  const std::int64_t other_case = pull(1, "share:7:1", "d:\\old\\show");

  // The new folder ends in a separator, which must not be doubled in the results.
  ASSERT_TRUE(repoint("D:\\Old", "E:\\New\\"));
  EXPECT_EQ(places(1), (std::map<std::string, std::string>{
                           {"share:7:1", "E:\\New\\Show (moved)"},
                           {"share:7:2", "E:\\New\\Show\\Day 1 (moved)"},
                           {"share:7:3", "D:\\Older\\Show (download)"},
                           {"share:7:4", "/m/Old/Show (download)"},
                       }));
  EXPECT_EQ(dest_of(exact), "E:\\New\\Show");
  // Even for Windows forms the download's text must equal the place's exactly, so another case
  // leaves it behind.
  EXPECT_EQ(dest_of(other_case), "d:\\old\\show");
}

// Without `pulls`, the first place is written and the update of its downloads then fails, before
// the second place is reached.
TEST_F(RepointPullsTest, AFailedWriteStopsWithWhatWasMovedBeforeItKept) {
  place(1, "share:7:1", "/m/Old/A");
  place(1, "share:7:2", "/m/Old/B");
  {
    auto db = t.state->lock_database();
    ASSERT_TRUE(db->db.exec("DROP TABLE pulls"));
  }
  auto repointed = repoint("/m/Old", "/n/New");
  ASSERT_FALSE(repointed);
  EXPECT_NE(repointed.error().message().find("no such table: pulls"), std::string::npos)
      << repointed.error().full_text();
  // The first place kept its new value; the one after the failure its old one.
  EXPECT_EQ(places(1), (std::map<std::string, std::string>{{"share:7:1", "/n/New/A (moved)"},
                                                           {"share:7:2", "/m/Old/B (download)"}}));
  {
    // With the places table gone as well, the call fails over that table instead of `pulls`.
    auto db = t.state->lock_database();
    ASSERT_TRUE(db->db.exec("DROP TABLE folder_places"));
  }
  repointed = repoint("/m/Old", "/n/New");
  ASSERT_FALSE(repointed);
  EXPECT_NE(repointed.error().message().find("no such table: folder_places"), std::string::npos)
      << repointed.error().full_text();
}

}  // namespace
}  // namespace montaro::places
