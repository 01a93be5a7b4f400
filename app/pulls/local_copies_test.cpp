/*
 * Checks the search for a share's files on this PC at three levels: the path and link rules for
 * one file, the choice of folders to search, and the parsing of the device part that decides whose
 * share it is. The file tests build real files and links in a temporary folder. The folder tests
 * fill a fresh test state with rows and settings, then compare the whole list, so a wrong order
 * fails as surely as a wrong folder.
 */
#include "app/pulls/local_copies.hpp"

#include <gtest/gtest.h>

#include "app/places/places.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;

// A copy counts only as a plain file of the catalog's size reached beneath one of the folders
// through no link; the first folder in order that has one gives it.
TEST(FindLocalFile, OnlyAPlainFileOfTheSizeBeneathTheFolder) {
  test::TempDir dir;
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  // Both folders hold this path, so only the search order decides that the first one's copy is
  // returned. "b/only here.mov" is in the second alone, which shows that a folder without the file
  // doesn't end the search.
  test::put_file(first / "a/clip.mov", "12345");
  test::put_file(second / "a/clip.mov", "12345");
  test::put_file(second / "b/only here.mov", "12345");
  // Six bytes against the five asked for below: the size alone rules this one out.
  test::put_file(first / "long.mov", "123456");
  fs::create_directories(first / "dir.mov");
  // It has the size asked for, so the cases that lead here through a link or ".." would find it if
  // the lookup followed them.
  test::put_file(dir / "outside/x.mov", "12345");
  fs::create_directory_symlink(dir / "outside", first / "linked");
  fs::create_symlink(dir / "outside/x.mov", first / "x.mov");
  // The folder itself may be a link: it is this PC's own choice of place.
  fs::create_directory_symlink(second, dir / "second-link");

  struct Case {
    const char* path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"a/clip.mov", first / "a/clip.mov"}, {"b/only here.mov", second / "b/only here.mov"},
      {"long.mov", std::nullopt},           {"dir.mov", std::nullopt},
      {"linked/x.mov", std::nullopt},       {"x.mov", std::nullopt},
      {"../outside/x.mov", std::nullopt},   {"a/../a/clip.mov", std::nullopt},
      {"/a/clip.mov", std::nullopt},        {"a\\clip.mov", std::nullopt},
      {"missing.mov", std::nullopt},
  };
  // "gone" is not created: a folder that can't be opened is passed over and gives no error.
  const std::vector<fs::path> folders = {first, second, dir / "gone"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    shares::CatalogItem item;
    item.path = c.path;
    item.size = 5;
    EXPECT_EQ(find_local_file(folders, item), c.found);
  }
  shares::CatalogItem clip;
  clip.path = "a/clip.mov";
  clip.size = 5;
  // The result is the folder as it was given joined with the item's path, so the link's own name
  // stays in it and isn't resolved to "second".
  EXPECT_EQ(find_local_file({dir / "second-link"}, clip), dir / "second-link/a/clip.mov");
  EXPECT_EQ(find_local_file({}, clip), std::nullopt);
}

// Where another PC's shared folder may lie here is this PC's own choice: a recorded place, its
// own share of the very same folder, its downloads; never a folder the other PC names alone.
TEST(ShareFoldersHere, OnlyThisPcsOwnPlacesAndAbsoluteOnes) {
  struct Case {
    const char* what;
    const char* device;  // this PC's server_device_id; null: unset
    const char* doc_id;
    const char* folder_path;
    bool project_folder;
    const char* place;  // a folder_places row; null: none
    bool separate_pcs;
    // The expected list in search order, as text.
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"a place row is the only folder, there or not", "7", "share:9:1", "/shared/Footage",
       false, "/kept/Footage", false, {"/kept/Footage"}},
      {"a relative place row is dropped", "7", "share:7:3", "/own/Footage", false, "kept/rel",
       false, {}},
      {"this PC's share, then its downloads; a relative one dropped", "7", "share:7:3",
       "/own/Footage", false, nullptr, false, {"/own/Footage", "/in/E"}},
      {"another PC's folder this PC also shares", "7", "share:9:1", "/shared/Footage", false,
       nullptr, false, {"/shared/Footage", "/in/E"}},
      {"another PC's folder this PC doesn't share", "7", "share:9:1", "/etc", false, nullptr,
       false, {"/in/E"}},
      {"only the very same text", "7", "share:9:1", "/shared/footage", false, nullptr, false,
       {"/in/E"}},
      {"another PC's project folder", "7", "share:9:1", "/shared/Footage", true, nullptr, false,
       {"/in/E"}},
      {"development profiles kept apart", "7", "share:9:1", "/shared/Footage", false, nullptr,
       true, {"/in/E"}},
      {"apart, this PC's own share still counts", "7", "share:7:3", "/own/Footage", false,
       nullptr, true, {"/own/Footage", "/in/E"}},
      {"a relative folder of this PC's own", "7", "share:7:3", "own/Footage", false, nullptr,
       false, {"/in/E"}},
      {"no device id and no device part: this PC's", nullptr, "share", "/own/Footage", false,
       nullptr, false, {"/own/Footage", "/in/E"}},
      {"no device id, a device part: another PC's", nullptr, "share:7:3", "/own/Footage", false,
       nullptr, false, {"/in/E"}},
      {"device parts compare as text", "7", "share:07:3", "/own/Footage", false, nullptr, false,
       {"/in/E"}},
  };
  // A new state for each case keeps the rows and the device id of one from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestState t;
    if (c.device) t.set("server_device_id", c.device);
    {
      auto connection = t.state->lock_database();
      sqlite::Db& db = connection->db;
      // The only folder this PC shares. "/own/Footage" has no row, so the cases that name it are
      // decided by the device part alone.
      ASSERT_TRUE(db.exec(
          "INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES "
          "(5, '/shared/Footage', 1, 1, NULL)"));
      // Both downloads belong to the case's share, but only the absolute destination may come
      // back. The doc id is pasted into the statement, so an id in the table above must hold no
      // quote.
      const std::string pulls =
          std::string("INSERT INTO pulls (ticket, dest, status, created_at, updated_at, "
                      "workspace_id, doc_id) VALUES ('t', '/in/E', 'done', 1, 1, 1, '") +
          c.doc_id + "'), ('t', 'relative/dir', 'failed', 1, 1, 1, '" + c.doc_id + "')";
      ASSERT_TRUE(db.exec(pulls));
      if (c.place) {
        // The downloads above are there in these cases too, so "/in/E" missing from the expected
        // list shows that a place row shuts them out.
        ASSERT_TRUE(places::upsert_folder_place(db, 1, c.doc_id, c.place, "download"));
      }
    }
    // Both guards live to the end of the loop body and so cover the call below.
    test::EnvGuard profile("MONTARO_PROFILE",
                           c.separate_pcs ? std::optional<std::string>("dev") : std::nullopt);
    test::EnvGuard separate("MONTARO_SEPARATE_PCS",
                            c.separate_pcs ? std::optional<std::string>("") : std::nullopt);
    shares::ShareAnnouncement a;
    a.folder_path = c.folder_path;
    a.project_folder = c.project_folder;
    std::vector<std::string> got;
    for (const fs::path& f : share_folders_here(*t.state, 1, c.doc_id, a)) got.push_back(f);
    EXPECT_EQ(got, c.folders);
  }
}

// An empty device part, as in "share::3", is a value and differs from none, which needs an id
// without any colon. Without a second colon the part runs to the end of the id.
TEST(DocDevicePart, BetweenTheFirstTwoColons) {
  EXPECT_EQ(doc_device_part("share:17:3"), "17");
  EXPECT_EQ(doc_device_part("share:17"), "17");
  EXPECT_EQ(doc_device_part("share::3"), "");
  EXPECT_EQ(doc_device_part("share"), std::nullopt);
}

}  // namespace
}  // namespace montaro::pulls
