/*
 * Tests the table that maps a project's folder on this PC to the form used for other PCs. The
 * fixture signs in, creates a workspace and its project document, then writes the share straight
 * into the local database; the test asks for the table and compares both sides of its one folder
 * entry.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/checkout/relink.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// A signed-in owner whose workspace has the project p1 with an automatic share of its folder.
class WorkspaceRemapTest : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id.value;
    auto put = documents::put_workspace_doc(
        ann.client(), made->id, "project:p1", "project:p1",
        R"({"name":"Ep","series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
    auto connection = ann.core.t.state->lock_database();
    // The share's id 3 and its folder come back in the test, as the "-3" ending and as the entry's
    // source.
    ASSERT_TRUE(
        connection->db.run("INSERT INTO shares (id, folder, created_at, workspace_id, project, "
                           "auto) VALUES (3, ?1, 1, ?2, 'p1', 1)",
                           ep12.string(), ws));
  }
  base::Result<WorkspaceRemap> remap(std::int64_t workspace) {
    return ann.wait(workspace_remap_table(ann.core.app, *ann.core.t.state, "p1", workspace));
  }

  keys::test_pcs::Pc ann{service};
  std::int64_t ws = 0;
  test::TempDir here;
  // Declared after the temporary folder because members are initialised in that order and this
  // path is built from it.
  const fs::path ep12 = here.path() / "Ep12";
};

TEST_F(WorkspaceRemapTest, TheProjectsFolderTravelsInItsPortableForm) {
  auto tables = remap(ws);
  ASSERT_TRUE(tables) << tables.error().full_text();
  EXPECT_TRUE(tables->places.empty());
  EXPECT_TRUE(tables->share_table.folders.empty());
  // Read from the settings because the expected name contains this PC's own id.
  const std::string device = *ann.core.setting("server_device_id");
  ASSERT_EQ(tables->folder_table.folders.size(), 1u);
  EXPECT_EQ(tables->folder_table.folders[0].from, ep12.string());
  EXPECT_EQ(tables->folder_table.folders[0].to,
            "C:\\Montaro project files\\share-" + device + "-3");
  EXPECT_FALSE(remap(ws + 1000));  // the places' request fails: nothing is made up
}

}  // namespace
}  // namespace montaro::checkout
