// The versions view of project "p1" (Promo) of workspace 4 ("Studio"), read from views made by
// hand: this PC is device 7 of editor@example.com, an editor; ann owns the workspace from device 1.

#include "app/checkout/versions_view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/lock_body.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/app_state.hpp"
#include "app/places/project_folders.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/parse.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_open.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using testing::ListedFile;
using testing::share_doc;

// One hash per pack, 64 characters like a SHA-256 in hex. Tests give the same value to a listed
// file and to Local::base, which ties a copy to the pack it came from.
const std::string k_pack_v2 = std::string(64, '2');
const std::string k_pack_v3 = std::string(64, '3');

// The golden reply, compact; MONTARO_UPDATE_GOLDEN=1 writes `reply` there first.
std::string golden(const std::string& name, const std::string& reply) {
  const fs::path file = fs::path(MONTARO_SOURCE_DIR) / "app/checkout/testdata" / name;
  // With the variable set, the file is written and then read back, so the reply is compared with
  // itself; only a run without it compares against an earlier reply.
  if (std::getenv("MONTARO_UPDATE_GOLDEN") != nullptr) test::write_file(file, reply + "\n");
  auto parsed = json::parse(test::read_file(file));
  EXPECT_TRUE(parsed) << name;
  // Parsing and dumping drops the file's layout, so it can be compared with compact JSON as text.
  // A file that doesn't parse gives an empty string, which makes the caller's comparison fail too.
  return parsed ? parsed->dump() : std::string();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Continuing after the inserted text keeps a `to` that contains `from` from being replaced
    // again without end.
    at += to.size();
  }
  return text;
}

server::Member member(std::string email, std::int64_t device, std::string device_name,
                      server::WorkspaceRole role) {
  server::Member m = testing::member(std::move(email), device, std::move(device_name));
  m.role = role;
  return m;
}

server::Doc lock_doc(std::int64_t device, LockBody body) {
  server::Doc doc;
  doc.id = "lock:p1";
  doc.device_id = server::DeviceId{device};
  doc.body = write_lock_body(body);
  return doc;
}

// Holds a state, a temporary library and a hand-made view. Tests change the view, the copy on disk
// or the local record and then read the reply. GoogleTest builds a new fixture for each test, so
// the hash cache starts afresh.
class VersionsView : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MONTARO_RESOLVE_VERSION", "19.1.3.7", 1);
    core.t.set("downloads_root", (dir / "Downloads").string());
    core.t.set("user_email", "editor@example.com");
    core.t.set("user_name", "Editor 2");
    core.t.set("server_device_id", "7");
    core.t.set(resolve::k_library_setting, library.string());
    {
      auto connection = core.t.state->lock_database();
      ASSERT_TRUE(
          places::set_project_folder_path(connection->db, 4, "p1", (dir / "Promo").string()));
    }
    fs::create_directories(resolve::library_projects_folder(library));
    view.workspace = 4;
    view.name = "Studio";
    view.my_email = "editor@example.com";
    view.my_device = 7;
    view.members = {member("ann@example.com", 1, "Ann's PC", server::WorkspaceRole::owner),
                    member("editor@example.com", 7, "Editor's PC", server::WorkspaceRole::editor)};
    // Two versions from ann, one from this PC, and templates in ann's artifacts.
    view.docs = {
        testing::project_doc("p1", "Promo"),
        share_doc(1, 1, "p1",
                  {{"Promo v1 (Ann).drp", 10, std::string(64, '1'), 1000},
                   {"Promo v2 (Ann).montaro-resolve", 20, k_pack_v2, 2000}}),
        share_doc(7, 2, "p1", {{"Promo v3 (Editor 2).drp", 30, std::string(64, 'c'), 3000}}),
        share_doc(1, 3, "artifacts",
                  {{"Looks/b.drp", 1, "", 1},
                   {"A.drp", 2, "", 1},
                   {"Old/a.drp.drp", 3, "", 1},
                   {"B.DRP", 4, "", 1},
                   {"notes.txt", 5, "", 1}}),
    };
  }
  void TearDown() override { ::unsetenv("MONTARO_RESOLVE_VERSION"); }

  fs::path copy() const { return library_project_folder(library, "Studio", "Promo"); }
  // Returns the hash of the database just written. Recorded as db_sha it makes the copy
  // unmodified; any other recorded value makes it modified.
  std::string make_copy() {
    fs::create_directories(copy());
    resolve::testing::ProjectFixture project;
    project.name = "Promo";
    EXPECT_TRUE(resolve::testing::write_project_db(copy() / "Project.db", project));
    return engine::blobs::sha256_file_hex(copy() / "Project.db").value();
  }
  void set_local(const Local& local) { write_local_state(*core.t.state, 4, "p1", local); }
  // The temporary directory's path is replaced with a fixed marker, so that the golden files don't
  // depend on where a run puts it.
  std::string reply() {
    const std::string text =
        json::to_json(read_project_versions(*core.t.state, view, "p1", hashes));
    return replaced(text, dir.path().string(), "<tmp>");
  }

  test::CommandCore core{std::nullopt};
  test::TempDir dir;
  // Declared after `dir`, because members are initialised in declaration order and this path is
  // built from it.
  const fs::path library = dir / "library";
  WorkspaceView view;
  DbHashCache hashes;
};

// With no lock document and no Project.db, the reply has neither a holder nor a local copy, while
// versions and templates are still listed.
TEST_F(VersionsView, NobodyHoldsItAndThereIsNoCopyYet) {
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_free.json", text));
}

// The recorded hash is that of the database on disk and the base is v2, the only pack, so the copy
// is unmodified and up to date. v3 is a .drp file and doesn't count as a newer pack.
TEST_F(VersionsView, HeldByThisUserWithTheCopyBuiltFromTheNewestPack) {
  view.docs.push_back(lock_doc(
      7, {"editor@example.com", "Editor's PC", 5000, "Promo v3 (Editor 2).drp", std::nullopt}));
  Local local;
  local.base = k_pack_v2;
  local.db_sha = make_copy();
  local.checked_out = true;
  local.seen_open = true;
  set_local(local);
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_mine.json", text));
}

// The recorded hash of 64 f's differs from the database's, so the copy is modified. Its base is v2
// while the added share brings pack v4, so it is also outdated and v4 becomes the latest.
TEST_F(VersionsView, HeldByAnotherWithAChangedCopyAndANewerPack) {
  view.docs.push_back(
      lock_doc(1, {"ann@example.com", "Ann's PC", 6000, std::nullopt, std::nullopt}));
  view.docs.push_back(
      share_doc(1, 4, "p1", {{"Promo v4 (Ann).montaro-resolve", 40, k_pack_v3, 4000}}));
  make_copy();
  Local local;
  local.base = k_pack_v2;
  local.db_sha = std::string(64, 'f');
  set_local(local);
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_another.json", text));
}

// The last value of the lock body is set here, unlike in the other lock tests, and names the same
// file as the version before it.
TEST_F(VersionsView, HandingBackNamesTheVersionOnItsWay) {
  view.docs.push_back(lock_doc(7, {"editor@example.com", "Editor's PC", 7000,
                                   "Promo v3 (Editor 2).drp", "Promo v3 (Editor 2).drp"}));
  Local local;
  local.base = k_pack_v2;
  local.db_sha = make_copy();
  set_local(local);
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_returning.json", text));
}

// `adopt` and `error` pass from the local record to the reply as they are. With no hash recorded
// the copy is unmodified, and with no base beside pack v2 it isn't up to date.
TEST_F(VersionsView, AStartedProjectWaitsToBeAdopted) {
  make_copy();
  Local local;
  local.adopt = true;
  local.checked_out = true;
  local.error = "Montaro couldn't check Promo in: the project is open in Resolve: close it first";
  set_local(local);
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_adopt.json", text));
}

TEST_F(VersionsView, WithoutALibraryOrADownloadsFolderTheRestIsStillComplete) {
  fs::remove_all(library);
  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "downloads_root"));
  }
  // Relies on the order in SetUp, where the project document comes first and ann's share second.
  // This device's share goes as well, so v1 and v2 are the versions left.
  view.docs.resize(2);  // the project and ann's share, no templates
  const std::string text = reply();
  EXPECT_EQ(text, golden("versions_no_library.json", text));
}

TEST_F(VersionsView, CopyStatesFollowTheRecordAndTheDisk) {
  const std::string db = make_copy();
  // Each call reads everything again, so a change on disk or in the record shows in the next
  // expectation.
  auto local_of = [&] {
    return read_project_versions(*core.t.state, view, "p1", hashes).library.local;
  };
  // No dbSha recorded: never modified, whatever the content; no base with a pack: not up to date.
  auto copy_state = local_of();
  ASSERT_TRUE(copy_state);
  EXPECT_FALSE(copy_state->modified);
  EXPECT_FALSE(copy_state->up_to_date);

  Local local;
  local.db_sha = db;
  local.base = k_pack_v2;
  set_local(local);
  EXPECT_FALSE(local_of()->modified);
  EXPECT_TRUE(local_of()->up_to_date);
  EXPECT_FALSE(local_of()->open);
  {
    // The database counts as open only during the lifetime of `held`, so the block ends the hold
    // before the file is changed below.
    test::HeldOpen held(copy() / "Project.db");
    EXPECT_TRUE(local_of()->open);
  }
  ASSERT_TRUE(resolve::testing::change_project_db(copy() / "Project.db",
                                                  "UPDATE SM_Project SET ProjectVersion = 13"));
  EXPECT_TRUE(local_of()->modified);

  // A link where the database should be is no copy.
  fs::remove(copy() / "Project.db");
  fs::create_symlink(dir / "elsewhere.db", copy() / "Project.db");
  EXPECT_FALSE(local_of());
}

TEST_F(VersionsView, TheReadOnlyCopyCountsOnlyWhileAProgramHoldsIt) {
  const fs::path read_only = read_only_project_folder(library, "Studio", "Promo");
  fs::create_directories(read_only);
  // Two bytes are enough, since this copy is only checked for presence and for being held open,
  // not hashed.
  test::write_file(read_only / "Project.db", "db");
  EXPECT_FALSE(read_project_versions(*core.t.state, view, "p1", hashes).library.read_only_open);
  test::HeldOpen held(read_only / "Project.db");
  EXPECT_TRUE(read_project_versions(*core.t.state, view, "p1", hashes).library.read_only_open);
}

TEST_F(VersionsView, TheDatabaseIsHashedAgainOnlyOnceItChanged) {
  const std::string db = make_copy();
  Local local;
  local.db_sha = db;
  set_local(local);
  // The three reads share the fixture's cache and find the file unchanged, so the count below
  // stays at one.
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_FALSE(read_project_versions(*core.t.state, view, "p1", hashes).library.local->modified);
  }
  EXPECT_EQ(hashes.hashed(), 1u);
  ASSERT_TRUE(resolve::testing::change_project_db(copy() / "Project.db",
                                                  "UPDATE SM_Project SET ProjectVersion = 13"));
  EXPECT_TRUE(read_project_versions(*core.t.state, view, "p1", hashes).library.local->modified);
  EXPECT_EQ(hashes.hashed(), 2u);
  // A file put in place by rename is another inode, even with the same size and times.
  const fs::path other = dir / "other.db";
  // The copy gets its time before the rename puts it in place. Its content is equal to the old
  // file's, so `modified` couldn't show whether the cache noticed the swap; the hash count does.
  fs::copy_file(copy() / "Project.db", other);
  fs::last_write_time(other, fs::last_write_time(copy() / "Project.db"));
  fs::rename(other, copy() / "Project.db");
  (void)read_project_versions(*core.t.state, view, "p1", hashes);
  EXPECT_EQ(hashes.hashed(), 3u);
}

// Stripping repeats: "A.drp.drp" loses four characters twice and leaves "A". A name that is
// nothing but the ending becomes empty.
TEST(TemplateNames, TakeEveryDrpEndingWithItsExactCase) {
  struct Case {
    std::string_view path;
    std::string_view name;
  };
  for (const Case& c : std::initializer_list<Case>{{"A.drp.drp", "A"},
                                                   {"Looks/B.DRP", "B.DRP"},
                                                   {"x/y/Cut.drp", "Cut"},
                                                   {".drp", ""},
                                                   {"Plain", "Plain"}}) {
    EXPECT_EQ(template_name(c.path), c.name) << c.path;
  }
}

TEST_F(VersionsView, OwnershipIsTheRoleOfTheMemberWithThisAddress) {
  EXPECT_FALSE(is_workspace_owner(view));
  // Upper case still finds ann, whose role is owner; the address used before matched a member who
  // is an editor.
  view.my_email = "ANN@example.com";
  EXPECT_TRUE(is_workspace_owner(view));
  // Without an address only a member without one matches.
  view.my_email.clear();
  EXPECT_FALSE(is_workspace_owner(view));
  view.members.push_back(member("", 9, "", server::WorkspaceRole::owner));
  EXPECT_TRUE(is_workspace_owner(view));
}

// Both ids fail the check ahead of the first co_await, so no view is fetched. "artifacts" is what
// template shares are announced for, not a project.
TEST_F(VersionsView, IdsThatAreNoProjectAreRefusedBeforeAnyRequest) {
  for (std::string project : {"", "artifacts"}) {
    auto refused =
        runtime::wait_for_coroutine(core.runtime, project_versions(core.app, 4, project, hashes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "Versions belong to a project.");
  }
}

}  // namespace
}  // namespace montaro::checkout
