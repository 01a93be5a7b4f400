/*
 * Moves a shared folder with the real relinking hook in place and checks that a Resolve project in
 * the library follows it. The share, the clip and the project database are set up first, all
 * naming the old path; then the command runs, and both the rewritten project and the kept earlier
 * one are read back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/relink.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/resolve_files/share_places.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

TEST(LibraryRelink, MovingASharedFolderBringsTheLibraryProjectsThatUseItAlong) {
  CoreServices services;
  // The hook is filled by hand, as the core gets just the services given to it here.
  services.shares.relink_library_projects = checkout::relink_moved_library_projects;
  test::CommandCore core(std::nullopt, services);
  test::TempDir dir;
  const fs::path footage = dir / "Footage";
  test::put_file(footage / "a.mov", "clip");
  fs::create_directories(dir / "Archive");
  {
    auto db = core.t.state->lock_database();
    ASSERT_TRUE(
        db->db.run("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (1, ?1, 0, 4)",
                   footage.string()));
  }
  {
    // The held share must agree with the row above: id 1, workspace 4 and the same folder. The
    // block ends the hold before the command runs.
    auto held = test::hold_shares(core.app);
    (*held)[1].folder = footage.string();
    (*held)[1].workspace_id = 4;
  }

  const fs::path root = dir / "Library";
  core.t.set(resolve::k_library_setting, root.string());
  const fs::path edit = checkout::library_project_folder(root, "Film", "Edit");
  resolve::testing::ProjectFixture project;
  project.layout = resolve::testing::FixtureLayout::writers;
  // The clip's old path stands in both the media pool and the timeline, so both have to be
  // rewritten.
  project.video = {{footage.string(), "a.mov"}};
  project.timeline_paths = {(footage / "a.mov").string()};
  project.media_pool = {"clip-a"};
  fs::create_directories(edit);
  ASSERT_TRUE(resolve::testing::write_project_db(edit / "Project.db", project));

  auto moved = core.call("move_shared_folder",
                         R"({"id":1,"parent":)" + json::quote((dir / "Archive").string()) + "}");
  ASSERT_TRUE(moved.ok) << moved.json;
  // One folder with one file moved, 4 bytes for the text "clip", and one project was relinked with
  // none stuck.
  EXPECT_EQ(moved.json,
            R"j({"folders":1,"files":1,"bytes":4,"resolve":{"projects":1,"stuck":[]}})j");

  auto summary = resolve::project_summary(edit / "Project.db");
  ASSERT_TRUE(summary) << summary.error().full_text();
  // Timeline and media pool paths are merged into one set, so a single old path left in either
  // would make it unequal.
  EXPECT_EQ(resolve_files::all_media_paths(summary->timeline_paths, summary->media_pool_paths),
            std::set<std::string>{(dir / "Archive" / "Footage" / "a.mov").string()});
  std::vector<fs::path> previous;
  for (const auto& entry : fs::directory_iterator(root / ".montaro" / "previous"))
    previous.push_back(entry.path());
  ASSERT_EQ(previous.size(), 1u);
  EXPECT_TRUE(previous[0].filename().string().starts_with("Edit "));
  auto old = resolve::project_summary(previous[0] / "Project.db");
  ASSERT_TRUE(old) << old.error().full_text();
  // The project as it was before the relinking is kept, still with the old path.
  EXPECT_EQ(old->timeline_paths, std::set<std::string>{(footage / "a.mov").string()});
}

}  // namespace
}  // namespace montaro::commands
