// Bringing packs of Ann's PC into Bob's library: the packs are made here from fixture project
// databases and lie in the folder where Bob's PC keeps Ann's shared folder.

#include "app/checkout/bring_in.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/shares/share_db.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "sqlite/db.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using resolve::testing::ProjectFixture;
using testing::ListedFile;

// The INSERT in the fixture's constructor spells this number out as 4, so the two have to change
// together.
constexpr std::int64_t k_bring_ws = 4;

// This PC is Bob's device 7; Ann shares from device 1 and Bob keeps her folder at `place`.
class BringInTest : public ::testing::Test {
 protected:
  BringInTest() {
    view.name = "Film";
    view.workspace = k_bring_ws;
    view.my_device = 7;
    view.my_email = "bob@example.com";
    view.members = {testing::member("ann@example.com", 1, "Ann's PC"),
                    testing::member("bob@example.com", 7, "Bob's PC")};
    fs::create_directories(root / "Resolve Projects" / "Users" / "guest" / "Projects");
    fs::create_directories(place);
    auto connection = t.state->lock_database();
    // This row is how the code under test finds Ann's files: it maps her document "share:1:1" to
    // `place`. Without it `verify_version_file` would answer none for her packs.
    EXPECT_TRUE(
        connection->db.run("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES "
                           "(4, 'share:1:1', ?1, 'auto', 0)",
                           place.string()));
    list();
  }

  // The share documents of the view: Ann's folder with `listed`, and the project's document.
  void list() {
    // Replaces the documents as a whole, so it has to run again after `listed` changes, and it
    // drops what a test has put into `view.docs` itself.
    view.docs = {testing::share_doc(1, 1, "p1", listed), testing::project_doc("p1", "Ep 12")};
  }

  // A fixture database at a fresh place of its own.
  fs::path database(const ProjectFixture& project) {
    // The counter gives each database a folder of its own, "db1", "db2" and so on, so a pack made
    // later doesn't overwrite an earlier fixture.
    const fs::path db = t.dir / ("db" + std::to_string(++made)) / "Project.db";
    fs::create_directories(db.parent_path());
    EXPECT_TRUE(resolve::testing::write_project_db(db, project));
    return db;
  }

  // Lists a file of Ann's folder with the digest and size it has on disk.
  VersionRow list_file(const std::string& name, std::optional<std::string> sha256 = {}) {
    const fs::path file = place / name;
    const std::string digest = engine::blobs::sha256_file_hex(file).value();
    // The time grows with the number of databases made: a pack published after the third database
    // is listed with 1003. Later versions so count as later than the ones before.
    listed.push_back({name, fs::file_size(file), sha256.value_or(digest), 1000 + made});
    list();
    // The row is taken from the real listing rather than built by hand, so its document id, path
    // and digest have the form the code under test gets. A missing row fails the test but still
    // returns, since the function has to give a value.
    for (const VersionRow& row : project_drp_files(*t.state, k_bring_ws, view, "p1")) {
      if (row.name == name) return row;
    }
    ADD_FAILURE() << name << " isn't listed";
    return {};
  }

  VersionRow publish(const std::string& name, const ProjectFixture& project = fixture(),
                     Manifest manifest = {}) {
    // The pack is written first and listed second, because `list_file` reads the digest and size
    // from the file on disk.
    EXPECT_TRUE(write_version_pack(manifest, database(project), place / name));
    return list_file(name);
  }

  static ProjectFixture fixture() {
    ProjectFixture project;
    // This name differs from the document's "Ep 12", so a test can tell whether the copy was
    // renamed. The timeline path lies under the folder that `remap` translates, for the same
    // reason.
    project.name = "Ep 12 at Ann's";
    project.timeline_paths = {"C:\\Media\\a.mov"};
    return project;
  }

  VersionFile verified(const VersionRow& row) {
    auto file = verify_version_file(*t.state, k_bring_ws, view, row);
    if (!file || !*file) {
      // Records the failure and goes on with a VersionFile that holds no open file, so the reason
      // shows up before whatever fails next.
      ADD_FAILURE() << "not verified: " << test::error_text_of(file);
      return {};
    }
    // Moved out rather than copied, since the open descriptor has a single owner.
    return std::move(**file);
  }

  fs::path editable() {
    // Claiming again for the same project gives the same folder, which lets a test call this more
    // than once.
    return claim_library_folder(*t.state, root, k_bring_ws, "p1", "Film", "Ep 12").value();
  }
  // Just works out the path; unlike `editable`, it claims nothing.
  fs::path read_only() { return read_only_project_folder(root, "Film", "Ep 12"); }

  base::Result<std::optional<fs::path>> bring(const VersionRow& row, const fs::path& destination,
                                              bool read_only_copy = false,
                                              const BringInHooks& hooks = {}) {
    // The verified file stays open in this local until the bring-in has returned, as `held_path`
    // requires.
    const VersionFile pack = verified(row);
    return bring_version_in(*t.state, root, k_bring_ws, "p1", view, pack, row, destination,
                            read_only_copy, remap, hooks);
  }

  Local local() { return read_local_state(*t.state, k_bring_ws, "p1"); }
  std::vector<fs::path> asides() {
    std::vector<fs::path> out;
    std::error_code ec;
    // Before the first copy is set aside the folder doesn't exist; with the error code the
    // iterator is then empty instead of throwing, and the list comes back empty.
    for (const auto& entry : fs::directory_iterator(root / ".montaro" / "previous", ec)) {
      out.push_back(entry.path());
    }
    // Directory order is unspecified, so the paths are sorted to make the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Throws when the work area itself is missing, so it is meant for use after something has made a
  // work folder there.
  bool work_area_empty() { return fs::is_empty(work_folders(root)); }
  static std::string project_name(const fs::path& folder) {
    return resolve::project_summary(folder / "Project.db").value().project_name;
  }
  static std::map<std::uint64_t, std::string> working(const fs::path& folder) {
    return resolve::project_working_folders(folder / "Project.db").value();
  }

  // Declared before the paths below, which are built from `t.dir`: members are initialized in the
  // order of their declaration. For the same reason `media` comes before `remap`.
  test::TestState t;
  const fs::path root = t.dir / "library";
  const fs::path place = t.dir / "From Ann";
  const fs::path media = t.dir / "media";
  const resolve::RemapTable remap = resolve::trim_folder_list({{"C:\\Media", media.string()}});
  std::vector<ListedFile> listed;
  WorkspaceView view;
  std::uint64_t made = 0;
};

// With an empty library there is no old copy and no record, so the working folders come from the
// last fallback, the defaults derived from the pack's.
TEST_F(BringInTest, TheFirstBringInMakesThisPcsCopyAndRecordsIt) {
  const VersionRow row = publish("Ep 12 v1 (Ann).montaro-resolve");
  const fs::path destination = editable();
  auto brought = bring(row, destination);
  ASSERT_TRUE(brought) << brought.error().full_text();
  // Success without a path: nothing was set aside that had changes.
  EXPECT_FALSE(*brought);

  EXPECT_EQ(project_name(destination), "Ep 12");
  auto summary = resolve::project_summary(destination / "Project.db").value();
  ASSERT_EQ(summary.timeline_paths.size(), 1u);
  // "C:\\Media\\a.mov" has to start with this PC's media folder now, which shows that `remap` was
  // applied to the timeline.
  EXPECT_TRUE(summary.timeline_paths.begin()->starts_with(media.string()))
      << *summary.timeline_paths.begin();
  // The pack's drive folders don't exist here: folders of their names in the working root do.
  const fs::path working_root = root / "Working" / "Film" / "Ep 12";
  EXPECT_EQ(working(destination),
            (std::map<std::uint64_t, std::string>{{37, (working_root / "Cache").string()},
                                                  {39, (working_root / "Gallery").string()}}));
  EXPECT_TRUE(fs::is_directory(working_root / "Gallery"));

  const Local record = local();
  EXPECT_EQ(record.ws_name, "Film");
  EXPECT_EQ(record.name, "Ep 12");
  // `base` names the pack and `db_sha` the edited database in the library, so the two digests come
  // from different files.
  EXPECT_EQ(record.base, row.sha256);
  EXPECT_EQ(record.db_sha, engine::blobs::sha256_file_hex(destination / "Project.db").value());
  EXPECT_FALSE(record.checked_out);
  EXPECT_TRUE(asides().empty());
  EXPECT_TRUE(work_area_empty());
}

// Three bring-ins into one folder: the first fills it, the second finds it unchanged, the third
// finds it edited.
TEST_F(BringInTest, AnOldCopyIsSetAsideAndAnsweredOnlyWhenItHadChangesOfThisPc) {
  const fs::path destination = editable();
  ASSERT_TRUE(bring(publish("Ep 12 v1 (Ann).montaro-resolve"), destination));
  // The copy's working folders are this PC's now, and the next version keeps them.
  const auto folders = working(destination);

  // Unchanged since it was put in place: set aside, nothing answered, prunable.
  ProjectFixture second = fixture();
  // The second pack carries folders that differ from the first one's, so the check below shows
  // that the copy's folders win over the pack's.
  second.working_folders = {{37, "E:\\Elsewhere"}, {39, "\\\\nas\\Gallery"}};
  auto unchanged = bring(publish("Ep 12 v2 (Ann).montaro-resolve", second), destination);
  ASSERT_TRUE(unchanged) << unchanged.error().full_text();
  EXPECT_FALSE(*unchanged);
  ASSERT_EQ(asides().size(), 1u);
  // The hash still matched `db_sha`, so the old copy counts as being in a version and gets no
  // marker.
  EXPECT_FALSE(fs::exists(asides()[0] / k_unversioned_marker));
  EXPECT_EQ(working(destination), folders);

  // Changed here: answered, and marked as the only copy of its changes.
  ASSERT_TRUE(resolve::testing::change_project_db(destination / "Project.db",
                                                  "UPDATE SM_Project SET ProjectVersion = 99"));
  // Read before the bring-in, to prove that the answered folder holds the edited database byte for
  // byte.
  const std::string changed_db = test::read_file(destination / "Project.db");
  auto changed = bring(publish("Ep 12 v3 (Ann).montaro-resolve"), destination);
  ASSERT_TRUE(changed) << changed.error().full_text();
  ASSERT_TRUE(*changed);
  EXPECT_TRUE((*changed)->parent_path() == root / ".montaro" / "previous");
  EXPECT_EQ(test::read_file(**changed / "Project.db"), changed_db);
  EXPECT_TRUE(fs::exists(**changed / k_unversioned_marker));
  // The last entry listed is v3, so the record has moved on to the new pack although the old copy
  // held changes.
  EXPECT_EQ(local().base, listed.back().sha256);
  EXPECT_TRUE(work_area_empty());
}

TEST_F(BringInTest, WithoutARecordedDatabaseACopyNeverCountsAsChangedButIsKept) {
  const fs::path destination = editable();
  ASSERT_TRUE(bring(publish("Ep 12 v1 (Ann).montaro-resolve"), destination));
  // Takes away what the copy could be compared with. The edit below then can't be told from the
  // state that was put in place.
  update_local_state(*t.state, k_bring_ws, "p1", [](Local& l) {
    l.db_sha.clear();
    return true;
  });
  ASSERT_TRUE(resolve::testing::change_project_db(destination / "Project.db",
                                                  "UPDATE SM_Project SET ProjectVersion = 99"));
  auto brought = bring(publish("Ep 12 v2 (Ann).montaro-resolve"), destination);
  ASSERT_TRUE(brought) << brought.error().full_text();
  // With an empty `db_sha` the copy isn't reported as changed, yet the marker below shows that it
  // is kept as possibly the only one.
  EXPECT_FALSE(*brought);
  ASSERT_EQ(asides().size(), 1u);
  EXPECT_TRUE(fs::exists(asides()[0] / k_unversioned_marker));
}

TEST_F(BringInTest, AReadOnlyCopyIsNamedSoAndLeavesTheRecordAlone) {
  const VersionRow first = publish("Ep 12 v1 (Ann).montaro-resolve");
  const fs::path destination = editable();
  ASSERT_TRUE(bring(first, destination));
  // The editable copy's folders, told apart from the pack's defaults.
  const auto set_folders = [&](const std::map<std::uint64_t, std::string>& folders) {
    // Written straight into the editable copy's database, so the folders there differ from the
    // defaults as well as from what a pack brings.
    ASSERT_TRUE(resolve::testing::change_project_db(
        destination / "Project.db",
        "UPDATE SM_Config SET FieldsBlob = " +
            resolve::testing::sql_blob(
                resolve::testing::setup_blob_bytes({folders.begin(), folders.end()}))));
  };
  const std::map<std::uint64_t, std::string> mine = {{37, (t.dir / "cache").string()},
                                                     {39, (t.dir / "stills").string()}};
  set_folders(mine);
  // Taken after the folders are set, so the comparisons below cover just the read-only bring-ins.
  const Local before = local();

  auto brought = bring(first, read_only(), true);
  ASSERT_TRUE(brought) << brought.error().full_text();
  EXPECT_FALSE(*brought);
  EXPECT_EQ(project_name(read_only()), "Ep 12 (read-only)");
  // The read-only folder didn't exist yet, so its folders come from the editable copy that the
  // record names.
  EXPECT_EQ(working(read_only()), mine);
  EXPECT_EQ(local(), before);

  // A later read-only copy keeps its own folders.
  set_folders({{37, "/elsewhere"}, {39, "/elsewhere"}});
  // The editable copy now says "/elsewhere". The read-only folder has a database of its own this
  // time, and that is asked first, so `mine` must survive.
  auto again = bring(publish("Ep 12 v2 (Ann).montaro-resolve"), read_only(), true);
  ASSERT_TRUE(again) << again.error().full_text();
  // The earlier read-only copy had to make way, but a read-only bring-in doesn't report changes.
  EXPECT_FALSE(*again);
  EXPECT_EQ(working(read_only()), mine);
  EXPECT_EQ(local(), before);
  EXPECT_TRUE(work_area_empty());
}

struct VersionCase {
  // None stands for a manifest that names no version.
  std::optional<std::string> pack;
  // None stands for a PC where the installed version isn't known.
  std::optional<std::string> here;
  bool brought;
};

TEST_F(BringInTest, OnlyTheSameResolveVersionIsBroughtIn) {
  const std::vector<VersionCase> cases = {
      {std::nullopt, "19.1.3.7", true},   {"19.1.3.7", std::nullopt, true},
      {" 19.1.3.7\t", "19.1.3.7 ", true}, {"19.1.3.7", "19.1.4.1", false},
      {"19.1.3.7", "19.1.3.70", false},
  };
  const fs::path destination = editable();
  for (const VersionCase& c : cases) {
    // Sets the version that the code under test takes for this PC's Resolve during one case.
    test::EnvGuard version("MONTARO_RESOLVE_VERSION", c.here);
    Manifest manifest;
    manifest.resolve_version = c.pack;
    const VersionRow row =
        publish("Ep 12 v" + std::to_string(made) + " (Ann).montaro-resolve", fixture(), manifest);
    // Taken anew for each case, since the cases that pass replace the copy in the library.
    const auto before = test::folder_tree(root);
    auto brought = bring(row, destination);
    EXPECT_EQ(static_cast<bool>(brought), c.brought) << c.pack.value_or("none");
    if (!c.brought) {
      EXPECT_EQ(test::error_text_of(brought),
                "This version was saved with DaVinci Resolve " + *c.pack + ", and this PC has " +
                    *c.here +
                    ". Montaro only hands a project between the same Resolve version (others "
                    "aren't tested yet): update Resolve so both PCs match.");
      // The refusal comes before the library is touched, and the unpacked work folder is gone
      // again too.
      EXPECT_EQ(test::folder_tree(root), before);
    }
  }
}

// What a crafted case makes its file with: a scratch folder and fixture databases.
struct CraftKit {
  fs::path dir;
  // Lets the cases, whose lambdas capture nothing, use the fixture's own `database`.
  std::function<fs::path(const ProjectFixture&)> database;
};

// A file in Ann's folder that a peer made as it liked.
struct CraftedCase {
  // Also becomes part of the file name, so labels have to differ from one another.
  std::string label;
  std::function<void(const CraftKit&, const fs::path& file)> make;
  std::string cause;  // the start of what follows "Montaro can't read <name>: "
};

TEST_F(BringInTest, ACraftedPackChangesNothing) {
  // The cases go from the outside in: first the zip, then the manifest's format, then the database
  // inside. Each has to stop at its own check, which the expected cause tells apart.
  const std::vector<CraftedCase> cases = {
      {"garbage",
       [](const CraftKit&, const fs::path& file) { test::write_file(file, "PK not a zip"); },
       "not a Montaro Resolve version (not a zip)"},
      {"cut short",
       [](const CraftKit& kit, const fs::path& file) {
         const fs::path whole = kit.dir / "whole.montaro-resolve";
         ASSERT_TRUE(write_version_pack({}, kit.database(fixture()), whole));
         const std::string bytes = test::read_file(whole);
         // A zip keeps its directory at the end, so the first half of the bytes has none and isn't
         // recognized as a zip.
         test::write_file(file, bytes.substr(0, bytes.size() / 2));
       },
       "not a Montaro Resolve version (not a zip)"},
      {"newer format",
       [](const CraftKit& kit, const fs::path& file) {
         Manifest manifest;
         manifest.format = 2;
         ASSERT_TRUE(write_version_pack(manifest, kit.database(fixture()), file));
       },
       "this version was made by a newer Montaro: update Montaro first"},
      {"not a Resolve database",
       [](const CraftKit& kit, const fs::path& file) {
         // The inner block closes the database before it is packed, so the pack gets a finished
         // file.
         const fs::path db = kit.dir / "other.db";
         {
           auto other = sqlite::Db::open(db);
           ASSERT_TRUE(other);
           ASSERT_TRUE(other->run("CREATE TABLE notes (text TEXT)"));
         }
         ASSERT_TRUE(write_version_pack({}, db, file));
       },
       "this Resolve project has an unknown layout"},
      {"not a database at all",
       [](const CraftKit& kit, const fs::path& file) {
         const fs::path db = kit.dir / "text.db";
         // Long enough to hold a database header, but without SQLite's signature, so it is SQLite
         // that refuses it.
         test::write_file(db, std::string(4096, 'x'));
         ASSERT_TRUE(write_version_pack({}, db, file));
       },
       "file is not a database"},
      {"two projects",
       [](const CraftKit& kit, const fs::path& file) {
         const fs::path db = kit.database(fixture());
         // The tables stay as they should be and only the number of project rows is wrong, so this
         // reaches a later check than the database with a foreign table.
         ASSERT_TRUE(resolve::testing::change_project_db(
             db,
             "INSERT INTO SM_Project (ProjectName, ProjectVersion, SysId) VALUES ('Other', 1, "
             "'x')"));
         ASSERT_TRUE(write_version_pack({}, db, file));
       },
       "this Resolve project has an unknown layout (2 project rows)"},
  };
  const fs::path destination = editable();
  // A good copy and its record are put in place first, so that there is something a crafted pack
  // could damage.
  ASSERT_TRUE(bring(publish("Ep 12 v1 (Ann).montaro-resolve"), destination));
  const Local record = local();
  const CraftKit kit{t.dir.path(), [this](const ProjectFixture& p) { return database(p); }};
  for (const CraftedCase& c : cases) {
    const std::string name = "Ep 12 " + c.label + " (Ann).montaro-resolve";
    c.make(kit, place / name);
    // The crafted file is listed with its own digest, so verifying passes and the failure comes
    // from reading the pack.
    const VersionRow row = list_file(name);
    const auto before = test::folder_tree(root);
    const std::string error = test::error_text_of(bring(row, destination));
    // `rfind` with position 0 looks at the start alone, so 0 means that the error begins with this
    // text; what follows the cause is left open.
    EXPECT_EQ(error.rfind("Montaro can't read " + name + ": " + c.cause, 0), 0u)
        << c.label << ": " << error;
    // The comparison covers the whole library folder, so a leftover work folder or a copy set
    // aside would show as well.
    EXPECT_EQ(test::folder_tree(root), before) << c.label;
    EXPECT_EQ(local(), record) << c.label;
  }
}

TEST_F(BringInTest, NothingChangesWhileResolveHasTheCopyOpen) {
  const fs::path destination = editable();
  ASSERT_TRUE(bring(publish("Ep 12 v1 (Ann).montaro-resolve"), destination));
  // With the working folders gone, a bring-in that made them again before its in-use check would
  // show up in the tree comparison.
  fs::remove_all(root / "Working");
  const VersionRow next = publish("Ep 12 v2 (Ann).montaro-resolve");
  const auto before = test::folder_tree(root);
  // Has to live until after the calls below: the copy counts as in use while this holds the
  // database open.
  test::HeldOpen held(destination / "Project.db");
  EXPECT_EQ(test::error_text_of(bring(next, destination)),
            "Montaro couldn't put Ep 12 v2 (Ann).montaro-resolve in place: the project is open in "
            "Resolve on this PC: close it first");
  EXPECT_EQ(test::folder_tree(root), before);
}

TEST_F(BringInTest, AFailedMovePutsTheOldCopyBack) {
  const fs::path destination = editable();
  ASSERT_TRUE(bring(publish("Ep 12 v1 (Ann).montaro-resolve"), destination));
  const std::string old_db = test::read_file(destination / "Project.db");
  const Local record = local();
  BringInHooks hooks;
  // The hook runs between setting the old copy aside and the rename. With `ready` deleted there,
  // the rename has no source and fails, at the one point where the old copy must be brought back.
  hooks.before_move = [](const fs::path& ready, const fs::path&) { fs::remove_all(ready); };
  const std::string error = test::error_text_of(
      bring(publish("Ep 12 v2 (Ann).montaro-resolve"), destination, false, hooks));
  EXPECT_EQ(error.rfind("Montaro couldn't put Ep 12 v2 (Ann).montaro-resolve in place: moving the "
                        "new copy to ",
                        0),
            0u)
      << error;
  EXPECT_EQ(test::read_file(destination / "Project.db"), old_db);
  EXPECT_FALSE(fs::exists(destination / k_unversioned_marker));
  EXPECT_TRUE(asides().empty());
  // The record is written after a successful move, so a failed one must leave it as it was.
  EXPECT_EQ(local(), record);
  EXPECT_TRUE(work_area_empty());
}

TEST_F(BringInTest, PeekingReadsThePackAndLeavesNothing) {
  Manifest manifest;
  manifest.name = "Ep 12";
  manifest.resolve_version = "19.1.3.7";
  ProjectFixture project = fixture();
  // An empty folder name is a value of its own: it must come back as an entry, not as a missing
  // one.
  project.working_folders = {{37, ""}};
  const VersionFile pack = verified(publish("Ep 12 v1 (Ann).montaro-resolve", project, manifest));
  auto peek = peek_version(root, pack);
  ASSERT_TRUE(peek) << peek.error().full_text();
  EXPECT_EQ(peek->manifest, manifest);
  // Peeking edits nothing, so the name and the paths are the pack's own, neither renamed nor
  // remapped.
  EXPECT_EQ(peek->summary.project_name, "Ep 12 at Ann's");
  EXPECT_EQ(peek->summary.timeline_paths, (std::set<std::string>{"C:\\Media\\a.mov"}));
  EXPECT_EQ(peek->working_folders, (std::map<std::uint64_t, std::string>{{37, ""}}));
  EXPECT_TRUE(work_area_empty());

  test::write_file(place / "broken.montaro-resolve", "no zip");
  // Verifying passes although this isn't a pack, because it compares the content with the listed
  // digest and doesn't look inside.
  const VersionFile broken = verified(list_file("broken.montaro-resolve"));
  EXPECT_EQ(
      test::error_text_of(peek_version(root, broken)).rfind("not a Montaro Resolve version", 0),
      0u);
  // The work folder has to go on the failing path as well, which returns before the summary is
  // read.
  EXPECT_TRUE(work_area_empty());
}

TEST_F(BringInTest, TheHeldFileIsReadEvenWhenAnotherTakesItsName) {
  const VersionRow row = publish("Ep 12 v1 (Ann).montaro-resolve");
  const VersionFile pack = verified(row);
  test::write_file(t.dir / "other", "not the checked file");
  // The rename puts another file under the checked name, while the descriptor in `pack` still
  // refers to the first. Reading by path would now find text that isn't a pack.
  fs::rename(t.dir / "other", place / row.name);
  auto brought =
      bring_version_in(*t.state, root, k_bring_ws, "p1", view, pack, row, editable(), false, remap);
  ASSERT_TRUE(brought) << brought.error().full_text();
  EXPECT_EQ(project_name(editable()), "Ep 12");
}

// ---- finding and checking the version file ----

TEST_F(BringInTest, VerifyingChecksTheListedDigestWithoutCase) {
  const VersionRow row = publish("Ep 12 v1 (Ann).montaro-resolve");
  auto file = verify_version_file(*t.state, k_bring_ws, view, row);
  ASSERT_TRUE(file && *file) << test::error_text_of(file);
  EXPECT_EQ((*file)->path, place / row.name);
  EXPECT_EQ((*file)->sha256, row.sha256);

  VersionRow upper = row;
  // The cast matters: `std::toupper` is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_version_file(*t.state, k_bring_ws, view, upper));
  VersionRow unlisted = row;
  // Without a listed digest there is nothing to compare, so the file is taken as it reads.
  unlisted.sha256.clear();
  EXPECT_TRUE(verify_version_file(*t.state, k_bring_ws, view, unlisted));

  // One digest of full length but other content, and one of 63 digits that is the right digest
  // without its first: a partial match must not pass.
  for (const std::string& other : {std::string(64, 'a'), row.sha256.substr(1)}) {
    VersionRow wrong = row;
    wrong.sha256 = other;
    EXPECT_EQ(test::error_text_of(verify_version_file(*t.state, k_bring_ws, view, wrong)),
              "Ep 12 v1 (Ann).montaro-resolve on this PC differs from the shared one. Download "
              "it again.");
  }
}

TEST_F(BringInTest, WhatIsNotHereIsNothingToVerify) {
  const VersionRow row = publish("Ep 12 v1 (Ann).montaro-resolve");
  struct Missing {
    std::string label;
    std::function<void(VersionRow&, WorkspaceView&)> change;
  };
  // Each case breaks one step of the lookup: document, announcement, catalog item, file. The last
  // deletes the real file and so has to stay last; the others change copies made for the case.
  const std::vector<Missing> cases = {
      {"no such share", [](VersionRow& r, WorkspaceView&) { r.doc_id = "share:1:9"; }},
      {"no announcement", [](VersionRow&, WorkspaceView& v) { v.docs[0].body = "{}"; }},
      {"not in the catalog",
       [](VersionRow& r, WorkspaceView&) { r.path = "other.montaro-resolve"; }},
      {"not on disk", [this](VersionRow& r, WorkspaceView&) { fs::remove(place / r.name); }},
  };
  for (const Missing& c : cases) {
    VersionRow changed_row = row;
    WorkspaceView changed_view = view;
    c.change(changed_row, changed_view);
    auto file = verify_version_file(*t.state, k_bring_ws, changed_view, changed_row);
    // Missing isn't an error: the result has to be a success that holds no file, which the caller
    // tells apart from a failed read.
    ASSERT_TRUE(file) << c.label << ": " << file.error().full_text();
    EXPECT_FALSE(*file) << c.label;
  }
}

TEST_F(BringInTest, ThisPcsOwnShareIsLookedForInItsOwnFolderWithoutFollowingLinks) {
  const fs::path mine = t.dir / "Project versions (Bob)";
  fs::create_directories(mine / "old");
  std::int64_t share = 0;
  {
    auto connection = t.state->lock_database();
    // The database assigns the id, and the document below has to carry it, because the share's
    // folder is looked up by device 7 and this number.
    share = shares::insert_share(connection->db, mine.string(), k_bring_ws, "p1").value();
  }
  ASSERT_TRUE(
      write_version_pack({}, database(fixture()), mine / "old" / "Ep 12 v1.montaro-resolve"));
  const std::string digest =
      engine::blobs::sha256_file_hex(mine / "old" / "Ep 12 v1.montaro-resolve").value();
  const std::uint64_t size = fs::file_size(mine / "old" / "Ep 12 v1.montaro-resolve");
  // The same file is listed twice, once by its real folder and once through a link, with equal
  // size and digest. If the link were followed the digest would match, so only the refusal to
  // follow it can tell the two apart.
  view.docs = {testing::share_doc(7, share, "p1",
                                  {{"old/Ep 12 v1.montaro-resolve", size, digest, 5},
                                   {"link/Ep 12 v1.montaro-resolve", size, digest, 4}}),
               testing::project_doc("p1", "Ep 12")};
  // Made inside the shared folder and pointing to a folder within it, so even a link that doesn't
  // lead outside is covered.
  fs::create_directory_symlink(mine / "old", mine / "link");
  const std::vector<VersionRow> rows = project_drp_files(*t.state, k_bring_ws, view, "p1");
  ASSERT_EQ(rows.size(), 2u);

  auto found = verify_version_file(*t.state, k_bring_ws, view, rows[0]);
  ASSERT_TRUE(found && *found) << test::error_text_of(found);
  EXPECT_EQ((*found)->path, mine / "old" / "Ep 12 v1.montaro-resolve");
  auto linked = verify_version_file(*t.state, k_bring_ws, view, rows[1]);
  // The link counts as a missing file, not as a failure: no error and no file.
  ASSERT_TRUE(linked) << linked.error().full_text();
  EXPECT_FALSE(*linked);
}

}  // namespace
}  // namespace montaro::checkout
