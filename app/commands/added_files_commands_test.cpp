// The switch for sharing a project folder's added files, called the way the page calls it.

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/added_files.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

// Calls share_added_files with JSON arguments and checks what the switch leaves behind: the
// project_folders row, the shares rows, the wake of the project-folder service and the
// shares-changed event. A test that needs rows, or a broken table, sets them up with raw SQL
// before the call. The helpers each take the database lock for their own read and release it on
// return, so no test holds it while a command runs.
class ShareAddedFiles : public ::testing::Test {
 protected:
  void sql(const std::string& text) {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  std::optional<places::ProjectFolderRow> row(std::string_view project) {
    auto connection = core.t.state->lock_database();
    return *places::project_folder_row(connection->db, 4, project);
  }
  std::int64_t shares() {
    auto connection = core.t.state->lock_database();
    return static_cast<std::int64_t>(places::all_shares(connection->db)->size());
  }
  bool woken() { return core.t.state->services().project_folders_wake.take(); }

  test::CommandCore core{std::nullopt};
};

TEST_F(ShareAddedFiles, OffWithoutAnAutomaticShareRecordsItWakesAndTells) {
  const test::Answer answer =
      core.call("share_added_files", R"({"workspace":4,"project":"p1","on":false})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // This test seeds no row for p1, so finding one shows that switching off records the choice even
  // where there was nothing to stop.
  ASSERT_TRUE(row("p1"));
  EXPECT_FALSE(row("p1")->share_added);
  EXPECT_TRUE(woken());
  EXPECT_EQ(core.count("shares-changed"), 1);
}

TEST_F(ShareAddedFiles, OffStopsTheProjectsAutomaticShareOnly) {
  // The call's null project becomes the empty string, which matches the NULL project of share 1.
  // Shares 2 and 3 belong to p1 and must stay; 3 also has auto 0.
  sql("INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES "
      "(1, '/f/lib', 1, 4, NULL, 1), (2, '/f/p1', 1, 4, 'p1', 1), (3, '/f/p1/Mine', 1, 4, 'p1', "
      "0)");
  // The library: project null or absent.
  ASSERT_TRUE(core.call("share_added_files", R"({"workspace":4,"project":null,"on":false})").ok);
  {
    auto connection = core.t.state->lock_database();
    auto left = places::all_shares(connection->db);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 2u);
    EXPECT_EQ((*left)[0].id, 2);
    EXPECT_EQ((*left)[1].id, 3);
  }
  // Nothing of the library's folder is published any more.
  EXPECT_FALSE(project_folders::project_added_files(*core.t.state, 1, {}));
}

TEST_F(ShareAddedFiles, OnClearsAHoldAndLeavesTheShareToTheService) {
  sql("INSERT INTO project_folders (workspace_id, project, share_added, held) VALUES (4, '', 0, "
      "3)");
  ASSERT_TRUE(core.call("share_added_files", R"({"workspace":4,"on":true})").ok);
  // From the seeded row, share_added goes from 0 to true and held from 3 to 0.
  EXPECT_EQ(row(""), (places::ProjectFolderRow{std::nullopt, false, true, 0}));
  // Switching on only wakes the service, so the command itself adds no share.
  EXPECT_EQ(shares(), 0);
  EXPECT_TRUE(woken());
  EXPECT_EQ(core.count("shares-changed"), 1);
}

TEST_F(ShareAddedFiles, ADatabaseErrorIsAnsweredAndNothingElseHappens) {
  // Recording the choice is the command's first step, so its failure returns before the wake and
  // the event.
  sql("DROP TABLE project_folders");
  const test::Answer answer =
      core.call("share_added_files", R"({"workspace":4,"project":"p1","on":false})");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(woken());
  EXPECT_EQ(core.count("shares-changed"), 0);
}

}  // namespace
}  // namespace montaro::commands
