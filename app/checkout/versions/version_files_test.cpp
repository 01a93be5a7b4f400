/*
 * Checks the version list against hand-made workspace views. The fixture sets up who owns which
 * device, each test fills view.docs, and rows() then runs project_drp_files on the view as it
 * stands. Expected values cover filtering, order, the sharer's details, the JSON text and whether
 * a file is on this PC.
 */
#include "app/checkout/versions/version_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/app_state.hpp"
#include "json/records.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::checkout {
namespace {

using testing::ListedFile;
using testing::member;
using testing::share_doc;

// This PC is device 7 of bob; ann shares from device 1; device 9 is no member's any more.
class ProjectDrpFilesTest : public ::testing::Test {
 protected:
  ProjectDrpFilesTest() {
    view.workspace = 4;
    view.my_device = 7;
    view.my_email = "bob@example.com";
    view.members = {member("ann@example.com", 1, "Ann's PC"),
                    member("bob@example.com", 7, "Bob's PC")};
  }
  // Lists afresh on each call, so a test may change view.docs between two calls. The workspace
  // number must match the one used in the folder_places row further down.
  std::vector<VersionRow> rows() { return project_drp_files(*t.state, 4, view, "p1"); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const VersionRow& row : rows()) out.push_back(row.name);
    return out;
  }

  test::TestState t;
  WorkspaceView view;
};

TEST_F(ProjectDrpFilesTest, OnlyTheProjectsVersionFilesCountNewestFirst) {
  const std::string sha(64, 'a');
  // Files that must not count carry the latest times, 5000 and 9000, so any that slipped through
  // would come first in the list. Share 2 is a project folder, share 3 belongs to another project
  // and share 4 to none.
  view.docs = {
      share_doc(1, 1, "p1",
                {{"Promo v1 (Ann).drp", 10, sha, 1000},
                 {"notes.txt", 1, "", 5000},
                 {"Cut.drp.bak", 1, "", 5000},
                 {"old/Promo v2 (Ann).MONTARO-RESOLVE", 20, "", 3000}}),
      share_doc(1, 2, "p1", {{"Promo v9.drp", 1, "", 9000}}, /*project_folder=*/true),
      share_doc(1, 3, "p2", {{"Other v1.drp", 1, "", 9000}}),
      share_doc(1, 4, std::nullopt, {{"Library.drp", 1, "", 9000}}),
      share_doc(7, 5, "p1", {{"Promo v3 (Bob).DRP", 30, "", 3000}}),
      share_doc(9, 6, "p1", {{"Promo v4 (Gone).drp", 40, "", 2000}}),
  };
  // The id keeps its "share:" prefix and only the body is spoiled, so this document is dropped by
  // parsing. The project document after it is dropped by its prefix.
  view.docs.push_back(share_doc(1, 7, "p1", {}));
  view.docs.back().body = "not an announcement";
  view.docs.push_back(testing::project_doc("p1", "Promo"));

  const std::vector<VersionRow> got = rows();
  // Stops the test here on a wrong count, as the checks below index up to got[3]. The four are two
  // of ann's, one of bob's and one from device 9.
  ASSERT_EQ(got.size(), 4u);
  // Equal times keep listing order: ann's pack before bob's file.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"Promo v2 (Ann).MONTARO-RESOLVE", "Promo v3 (Bob).DRP",
                                      "Promo v4 (Gone).drp", "Promo v1 (Ann).drp"}));
  EXPECT_TRUE(got[0].latest);
  EXPECT_FALSE(got[1].latest || got[2].latest || got[3].latest);

  EXPECT_EQ(got[0].path, "old/Promo v2 (Ann).MONTARO-RESOLVE");
  EXPECT_EQ(got[0].kind, "folder");
  EXPECT_EQ(got[0].doc_id, "share:1:1");
  EXPECT_EQ(got[0].by_email, "ann@example.com");
  EXPECT_EQ(got[0].device_name, "Ann's PC");
  EXPECT_EQ(got[0].sha256, "");
  EXPECT_FALSE(got[0].mine);
  EXPECT_FALSE(got[0].here);

  // This PC's own file is here even though nothing of it is on disk.
  EXPECT_EQ(got[1].kind, "drp");
  EXPECT_TRUE(got[1].mine);
  EXPECT_TRUE(got[1].here);
  EXPECT_EQ(got[1].by_email, "bob@example.com");

  // Device 9 matches no member, so the row stays but its person and PC name are empty.
  EXPECT_EQ(got[2].by_email, "");
  EXPECT_EQ(got[2].device_name, "");
  EXPECT_EQ(got[3].sha256, sha);
  EXPECT_EQ(got[3].size, 10u);
  EXPECT_EQ(got[3].modified_ms, 1000);

  // Compares the whole text, which pins the order of the keys as well as their names and values.
  EXPECT_EQ(
      json::to_json(got[3]),
      R"({"kind":"drp","docId":"share:1:1","path":"Promo v1 (Ann).drp",)"
      R"("name":"Promo v1 (Ann).drp","size":10,"sha256":")" +
          sha +
          R"(","modifiedMs":1000,"byEmail":"ann@example.com","deviceName":"Ann's PC",)"
          R"("mine":false,"here":false,"latest":false})");
}

TEST_F(ProjectDrpFilesTest, NoVersionFilesNoRows) {
  EXPECT_TRUE(rows().empty());
  // Each share fails for its own reason: the first lists no version file, the second lists one but
  // is a project folder.
  view.docs = {share_doc(1, 1, "p1", {{"a.mov", 1, "", 1}}),
               share_doc(1, 2, "p1", {{"Promo.drp", 1, "", 1}}, true)};
  EXPECT_TRUE(rows().empty());
}

TEST_F(ProjectDrpFilesTest, AnotherPcsFileIsHereOnlyWithItsSize) {
  const auto place = t.dir / "From Ann";
  // Both files are listed below with size 5. The first has 5 bytes on disk and counts as here; the
  // second has 4 and does not.
  test::put_file(place / "Promo v1 (Ann).drp", "12345");
  test::put_file(place / "Promo v2 (Ann).drp", "1234");
  {
    // The block lets go of the connection before rows() runs. The id 'share:1:1' must be the one
    // share_doc(1, 1, ...) builds, or the place would belong to no listed share.
    auto connection = t.state->lock_database();
    ASSERT_TRUE(
        connection->db.run("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES "
                           "(4, 'share:1:1', ?1, 'auto', 0)",
                           place.string()));
  }
  view.docs = {
      share_doc(1, 1, "p1", {{"Promo v1 (Ann).drp", 5, "", 1}, {"Promo v2 (Ann).drp", 5, "", 2}})};
  const auto got = rows();
  ASSERT_EQ(got.size(), 2u);
  // v2 comes first because its time is 2 against 1, so got[1] is v1, the copy with the right size.
  EXPECT_EQ(got[0].name, "Promo v2 (Ann).drp");
  EXPECT_FALSE(got[0].here);
  EXPECT_TRUE(got[1].here);
}

TEST(CatalogVersionKind, PathsAreLowerCasedInFull) {
  EXPECT_EQ(catalog_version_kind("a/B.DRP"), VersionFileKind::drp);
  EXPECT_EQ(catalog_version_kind(".drp"), VersionFileKind::drp);
  EXPECT_EQ(catalog_version_kind("x.Montaro-Resolve"), VersionFileKind::folder);
  // The path ends in a slash, not in ".drp", so it has no kind.
  EXPECT_EQ(catalog_version_kind("x.drp/"), VersionFileKind::none);
  EXPECT_EQ(catalog_version_kind("x.mov"), VersionFileKind::none);
}

}  // namespace
}  // namespace montaro::checkout
