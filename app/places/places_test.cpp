/*
 * Checks the `folder_places` rows and the lists read from them, against the test state's database
 * and folders really made in a temporary directory. The fixture's helpers write and count rows,
 * and each takes the database lock for its own length. A test therefore holds a connection itself
 * only inside a closed block or after its last helper call. The last test needs no fixture, as it
 * only compares paths.
 */
#include "app/places/places.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_state.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

// Sets only the id and the scope, the two fields that tie an announcement to its project.
server::Doc share_doc(std::string id, std::string scope) {
  server::Doc d;
  d.id = std::move(id);
  d.scope = std::move(scope);
  return d;
}

class PlacesTest : public ::testing::Test {
 protected:
  void sql(const std::string& text) {
    auto connection = t.state->lock_database();
    // A failed ASSERT leaves only this helper; the test is marked failed but runs on.
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  void upsert(std::int64_t workspace, const std::string& doc_id, const fs::path& dest,
              const std::string& how) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(upsert_folder_place(connection->db, workspace, doc_id, dest.string(), how));
  }
  std::int64_t count(const std::string& where) {
    auto connection = t.state->lock_database();
    auto n = connection->db.query_int("SELECT COUNT(*) FROM folder_places WHERE " + where);
    // No count is ever -1, so a failed query fails the expectation instead of passing for an empty
    // table.
    return n ? *n : -1;
  }

  test::TestState t;
  test::TempDir here;
};

// The workspace and the document together identify a place: the second write for workspace 1
// replaces the row, while the same document in workspace 2 gets one of its own.
TEST_F(PlacesTest, OnePlacePerSharedFolderRewrittenWhole) {
  {
    auto connection = t.state->lock_database();
    auto none = folder_place_dest(connection->db, 1, "share:1:1");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
  }
  upsert(1, "share:1:1", "/dl/Footage", "download");
  // Sets the time far back, so that `at > 5` below holds only if the next write stored its own
  // time.
  sql("UPDATE folder_places SET at = 5");
  upsert(1, "share:1:1", "/edits/Footage", "located");
  upsert(2, "share:1:1", "/other/Footage", "download");
  EXPECT_EQ(count("workspace_id = 1"), 1);
  EXPECT_EQ(count("workspace_id = 1 AND dest = '/edits/Footage' AND how = 'located' AND at > 5"),
            1);
  auto connection = t.state->lock_database();
  auto dest = folder_place_dest(connection->db, 1, "share:1:1");
  ASSERT_TRUE(dest);
  EXPECT_EQ(*dest, "/edits/Footage");
}

// Only a place a download recorded, where no file of the folder ever arrived and no download of it
// is left, is forgotten.
TEST_F(PlacesTest, APlaceThatNeverGotAFileIsForgottenWithItsLastDownload) {
  struct Case {
    const char* what;
    const char* how;
    const char* dest;  // the forgotten download's
    bool other_download;
    bool received;
    bool forgotten;
  };
  // The first case meets every condition for forgetting; each of the others breaks exactly one of
  // them.
  const Case cases[] = {
      {"nothing arrived", "download", "/card/Footage", false, false, true},
      {"a file arrived", "download", "/card/Footage", false, true, false},
      {"another download is left", "download", "/card/Footage", true, false, false},
      {"the user showed the folder", "located", "/card/Footage", false, false, false},
      {"the place is elsewhere", "download", "/elsewhere/Footage", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database, so rows left by the case before would change the result of the
    // next.
    sql("DELETE FROM folder_places; DELETE FROM pulls; DELETE FROM received");
    upsert(1, "share:1:1", "/card/Footage", c.how);
    if (c.other_download) {
      // The download left over has failed, and it still keeps the place.
      sql("INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id) "
          "VALUES ('t', '/card/Footage', 'failed', 1, 1, 1, 'share:1:1')");
    }
    if (c.received) {
      sql("INSERT INTO received (workspace_id, doc_id, path, sha256) "
          "VALUES (1, 'share:1:1', 'a.mov', 'ab')");
    }
    {
      auto connection = t.state->lock_database();
      // Keeping the place is a success too, so the call must succeed in all the cases.
      ASSERT_TRUE(forget_unearned_place(connection->db, 1, "share:1:1", c.dest));
    }
    EXPECT_EQ(count("workspace_id = 1"), c.forgotten ? 0 : 1);
  }
}

TEST_F(PlacesTest, WorkspacePlacesSayWhetherTheFolderIsThere) {
  fs::create_directories(here.path() / "Footage");
  test::write_file(here.path() / "file", "x");
  upsert(1, "share:1:1", here.path() / "Footage", "download");
  upsert(1, "share:1:2", here.path() / "gone", "moved");
  upsert(1, "share:1:3", here.path() / "file", "located");
  upsert(2, "share:1:4", here.path() / "Footage", "download");
  // SQLite keeps a blob as a blob even in a text column. Workspace 1 now has four rows, and the
  // list must leave this one out rather than fail.
  sql("INSERT INTO folder_places VALUES (1, X'41', '/x', 'download', 1)");  // no text
  auto connection = t.state->lock_database();
  auto places = workspace_places(connection->db, 1);
  ASSERT_TRUE(places);
  ASSERT_EQ(places->size(), 3u);
  // The path is quoted by the JSON code itself, since a temporary path may hold characters that
  // need escaping.
  EXPECT_EQ(json::to_json(places->at(0)),
            "{\"docId\":\"share:1:1\",\"path\":" + json::quote((here.path() / "Footage").string()) +
                ",\"how\":\"download\",\"exists\":true}");
  // "gone" was never made, and "file" exists but is a plain file; neither counts as a folder.
  EXPECT_FALSE(places->at(1).exists);
  EXPECT_FALSE(places->at(2).exists);
  auto empty = workspace_places(connection->db, 9);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(PlacesTest, AProjectsDownloadedFoldersOutsideItsFolder) {
  const fs::path project = here.path() / "Edit";
  for (const char* folder : {"Dl/a", "Dl/located", "Dl/target", "Edit/inside", "Dl/other"}) {
    fs::create_directories(here.path() / folder);
  }
  // The link's target exists, so this place can be left out only for being a link.
  fs::create_directory_symlink(here.path() / "Dl" / "target", here.path() / "Dl" / "link");
  upsert(1, "share:1:1", here.path() / "Dl" / "a", "download");
  upsert(1, "share:1:2", here.path() / "Dl" / "located", "located");
  upsert(1, "share:1:3", here.path() / "Dl" / "link", "download");
  upsert(1, "share:1:4", here.path() / "Dl" / "gone", "download");
  upsert(1, "share:1:5", project / "inside", "moved");
  // The project folder itself counts as lying inside it and is left out of the first list below.
  upsert(1, "share:1:6", project, "download");
  upsert(1, "share:1:7", here.path() / "Dl" / "other", "download");  // another project's
  upsert(2, "share:1:8", here.path() / "Dl" / "a", "download");      // another workspace's
  std::vector<server::Doc> docs;
  for (int i = 1; i <= 8; ++i) {
    // Document 8 belongs to p1 as well, so only the workspace of its place keeps it out.
    docs.push_back(share_doc("share:1:" + std::to_string(i), i == 7 ? "project:p2" : "project:p1"));
  }
  using Paths = std::vector<fs::path>;
  EXPECT_EQ(workspace_folder_places(*t.state, 1, docs, "p1", project),
            (Paths{here.path() / "Dl" / "a"}));
  // Without a project folder nothing counts as inside, so places 5 and 6 come back. Place 5 also
  // shows that "moved" is treated like "download".
  EXPECT_EQ(workspace_folder_places(*t.state, 1, docs, "p1", std::nullopt),
            (Paths{here.path() / "Dl" / "a", project / "inside", project}));
  EXPECT_TRUE(workspace_folder_places(*t.state, 1, docs, "p3", std::nullopt).empty());
}

TEST(VersionsFolder, NamedAfterThePersonMadeSafe) {
  EXPECT_EQ(versions_folder_path("/p/Edit", "Ann"), fs::path("/p/Edit/Project versions (Ann)"));
  // Both '/' and ':' become '-', while the blank stays.
  EXPECT_EQ(versions_folder_path("/p/Edit", "a/b: c"),
            fs::path("/p/Edit/Project versions (a-b- c)"));
}

}  // namespace
}  // namespace montaro::places
