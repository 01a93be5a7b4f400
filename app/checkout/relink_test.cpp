/*
 * Runs relinking end to end against a temporary library and checks what is left on disk, in the
 * local records and among the events. The fixture writes small projects, runs the move through the
 * coroutine entry point, then reads back the project database, the copies set aside and the
 * recorded hash. A recorded hash equal to the project's current one stands for an unchanged
 * project, any other for local changes, and the tests turn on that difference. The last two tests
 * need no fixture: one runs without a projects folder, the other only converts a report.
 */
#include "app/checkout/relink.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/resolve_files/share_places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/process.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using resolve::testing::ProjectFixture;

class Relink : public ::testing::Test {
 protected:
  // Creates the projects folder as well as the setting; the test without a library sets only the
  // setting.
  void SetUp() override {
    core.t.set(resolve::k_library_setting, root.string());
    fs::create_directories(resolve::library_projects_folder(root));
  }

  // A project whose media lie under `media` and whose working folders are elsewhere.
  fs::path make_project(const fs::path& folder, const std::string& media,
                        std::vector<std::pair<std::uint64_t, std::string>> working = {
                            {37, "/elsewhere/Cache"}, {39, "/elsewhere/Gallery"}}) {
    // The default working folders lie under "/elsewhere", so only `media` decides whether a move
    // concerns the project. The still in Gallery is there to show that files beside the database
    // come along into the edited copy.
    ProjectFixture project;
    project.layout = resolve::testing::FixtureLayout::writers;
    project.video = {{media, "a.mov"}};
    project.timeline_paths = {media + "/a.mov"};
    project.media_pool = {"clip-a"};
    project.working_folders = std::move(working);
    fs::create_directories(folder);
    auto written = resolve::testing::write_project_db(folder / "Project.db", project);
    EXPECT_TRUE(written) << written.error().full_text();
    test::put_file(folder / "Gallery" / "still.dpx", "still");
    return folder;
  }
  std::string hash(const fs::path& folder) {
    return *engine::blobs::sha256_file_hex(folder / "Project.db");
  }
  // Timeline and media pool paths are joined into one set, so an old path left behind in either
  // shows up as an extra element when a test compares the whole set.
  std::set<std::string> media(const fs::path& folder) {
    auto summary = resolve::project_summary(folder / "Project.db");
    EXPECT_TRUE(summary) << summary.error().full_text();
    return resolve_files::all_media_paths(summary->timeline_paths, summary->media_pool_paths);
  }
  // Passing the project's current hash makes it count as unchanged since it was recorded; any
  // other value makes it count as edited on this PC.
  void record(std::int64_t ws, const std::string& project, const std::string& db_sha) {
    Local local;
    local.ws_name = "Film";
    local.name = "Edit";
    local.db_sha = db_sha;
    write_local_state(*core.t.state, ws, project, local);
  }
  // Blocks until the coroutine ends, so its effects on disk can be checked straight after.
  RelinkReport relink(const std::string& from, const std::string& to) {
    return runtime::wait_for_coroutine(core.runtime,
                                       relink_library_projects(core.app, *core.t.state, from, to));
  }
  std::size_t asides() {
    // A missing "previous" folder sets `ec`, which ends the loop at once: no folder counts as 0
    // copies instead of throwing.
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(root / ".montaro" / "previous", ec), end; !ec && it != end;
         it.increment(ec)) {
      ++n;
    }
    return n;
  }

  // Declaration order matters: `root` is built from `core`, and `edit` from `root`.
  test::CommandCore core{std::nullopt};
  fs::path root = core.t.dir / "Library";
  fs::path edit = library_project_folder(root, "Film", "Edit");
};

TEST_F(Relink, AProjectOutsideTheOldFolderIsLeftAlone) {
  make_project(edit, "/media/Other");
  const std::string before = hash(edit);
  const RelinkReport report = relink("/media/Old", "/media/New");
  EXPECT_EQ(report.relinked, 0u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(hash(edit), before);
  // Not even the work area may appear when no project matches.
  EXPECT_FALSE(fs::exists(root / ".montaro"));
  EXPECT_FALSE(core.t.events->saw("versions-changed"));
}

TEST_F(Relink, MediaFollowTheMoveAndTheRecordFollowsOurOwnEdit) {
  make_project(edit, "/media/Old/Footage");
  const std::string before = hash(edit);
  record(4, "p1", before);
  // The old folder is given with a trailing slash and the new one without:
  // "/media/Old/Footage/a.mov" must still become "/media/New/Footage/a.mov", with no slash lost or
  // doubled.
  const RelinkReport report = relink("/media/Old/", "/media/New");
  EXPECT_EQ(report.relinked, 1u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(media(edit), (std::set<std::string>{"/media/New/Footage/a.mov"}));
  EXPECT_EQ(test::read_file(edit / "Gallery" / "still.dpx"), "still");
  // The record held the hash from before the edit, so it has to move to the new one; otherwise
  // relinking itself would look like a change made by the user.
  EXPECT_EQ(read_local_state(*core.t.state, 4, "p1").db_sha, hash(edit));
  ASSERT_EQ(asides(), 1u);
  const fs::path aside = fs::directory_iterator(root / ".montaro" / "previous")->path();
  EXPECT_EQ(hash(aside), before);
  // The old content matched the record, so the copy set aside holds nothing unique and carries no
  // marker.
  EXPECT_FALSE(fs::exists(aside / std::string(k_unversioned_marker)));
  EXPECT_TRUE(fs::is_empty(work_folders(root)));
  EXPECT_TRUE(core.t.events->saw("versions-changed"));
}

TEST_F(Relink, ChangesOfThisPcStayChanges) {
  make_project(edit, "/media/Old");
  // A hash of 64 "c" characters can't match the project, so it counts as changed here. The record
  // must keep that value: taking over the new hash would hide the user's changes.
  record(4, "p1", std::string(64, 'c'));
  const RelinkReport report = relink("/media/Old", "/media/New");
  EXPECT_EQ(report.relinked, 1u);
  EXPECT_EQ(read_local_state(*core.t.state, 4, "p1").db_sha, std::string(64, 'c'));
  // The copy set aside is the only one of those changes: marked, so never pruned.
  ASSERT_EQ(asides(), 1u);
  const fs::path aside = fs::directory_iterator(root / ".montaro" / "previous")->path();
  EXPECT_TRUE(fs::exists(aside / std::string(k_unversioned_marker)));
}

TEST_F(Relink, AWorkingFolderAloneIsEnough) {
  // Only entry 37 lies in the old folder. It alone is rewritten, while entry 39 and the media path
  // stay as they were.
  make_project(edit, "/media/Other", {{37, "/media/Old/Cache"}, {39, "/elsewhere/Gallery"}});
  const RelinkReport report = relink("/media/Old", "/media/New");
  EXPECT_EQ(report.relinked, 1u);
  auto folders = resolve::project_working_folders(edit / "Project.db");
  ASSERT_TRUE(folders) << folders.error().full_text();
  EXPECT_EQ(*folders, (std::map<std::uint64_t, std::string>{{37, "/media/New/Cache"},
                                                            {39, "/elsewhere/Gallery"}}));
  EXPECT_EQ(media(edit), (std::set<std::string>{"/media/Other/a.mov"}));
}

TEST_F(Relink, AReadOnlyCopyIsRelinkedWithoutTouchingRecords) {
  const fs::path read_only =
      make_project(read_only_project_folder(root, "Film", "Edit"), "/media/Old");
  const std::string before = hash(read_only);
  // The record carries this very copy's hash, so an update decided by hash alone would wrongly
  // advance it.
  record(4, "p1", before);
  const RelinkReport report = relink("/media/Old", "/media/New");
  EXPECT_EQ(report.relinked, 1u);
  EXPECT_EQ(media(read_only), (std::set<std::string>{"/media/New/a.mov"}));
  EXPECT_EQ(read_local_state(*core.t.state, 4, "p1").db_sha, before);
}

TEST_F(Relink, ProjectsThatCantBeRelinkedAreNamedAndLeftAsTheyWere) {
  make_project(edit, "/media/Old");
  const std::string before = hash(edit);
  const fs::path broken = resolve::library_projects_folder(root) / "Film" / "Broken";
  test::put_file(broken / "Project.db", "not a database");
  // An optional, so that the database can be let go right after the run, before its hash is read
  // again.
  std::optional<test::HeldOpen> held(std::in_place, edit / "Project.db");

  RelinkReport report = relink("/media/Old", "/media/New");
  held.reset();
  EXPECT_EQ(report.relinked, 0u);
  // The order in which projects are visited isn't fixed; sorting puts "Broken" before "Edit".
  std::sort(report.failures.begin(), report.failures.end());
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_TRUE(report.failures[0].starts_with("Broken (")) << report.failures[0];
  EXPECT_EQ(report.failures[1], "Edit (it's open in Resolve)");
  EXPECT_EQ(hash(edit), before);
  // No copy set aside means that neither project was swapped out before its failure was noticed.
  EXPECT_EQ(asides(), 0u);
}

TEST(RelinkWithoutLibrary, AnEmptyReportAndOnlyTheRootMade) {
  test::CommandCore core{std::nullopt};
  const fs::path root = core.t.dir / "Library";
  core.t.set(resolve::k_library_setting, root.string());
  const RelinkReport report = runtime::wait_for_coroutine(
      core.runtime, relink_library_projects(core.app, *core.t.state, "/media/Old", "/media/New"));
  EXPECT_EQ(report.relinked, 0u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(RelinkSummary, IsTheReportAsAMoveAnswersIt) {
  // The braces fill `failures` first and `relinked` second, so 2 must arrive as `projects` and the
  // text as `stuck`.
  const shares::RelinkSummary summary = relink_summary({{"Edit (it's open in Resolve)"}, 2});
  EXPECT_EQ(summary.projects, 2u);
  EXPECT_EQ(summary.stuck, std::vector<std::string>{"Edit (it's open in Resolve)"});
}

}  // namespace
}  // namespace montaro::checkout
