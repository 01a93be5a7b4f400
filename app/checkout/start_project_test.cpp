// Starting "Ep 12" (p1) on Bob's PC against the stand-in service, blank or from a template that
// Ann's PC or Bob's own PC shares; then Resolve's new project appears in Bob's library and the
// check-out service adopts it. Demo mode stands for Resolve, which never runs here.

#include "app/checkout/start_project.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "app/checkout/checkout_service.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using resolve::testing::drp_fixture_bytes;
using resolve::testing::drp_part;
using resolve::testing::drp_project_xml;

// Two members with one project, "Ep 12", and Bob's library in a temporary folder. A typical test
// shares something, calls `start`, plays Resolve with `resolve_makes` and runs `sweep` so the
// service adopts the result; `local`, `lock` and `entries` then read what each step left.
class StartProject : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    put_project("p1", "Ep 12");
    bob.core.t.set(resolve::k_library_setting, library.string());
    bob.core.t.set("downloads_root", (files.path() / "downloads").string());
    // The Projects folder has to be there before a start, because the library must pass as set up;
    // the last refusal test shows the answer when it doesn't.
    fs::create_directories(projects);
  }

  core::AppState& state() { return *bob.core.t.state; }
  void put_project(const std::string& id, const std::string& name) {
    // Stored through Ann's client, so Bob's PC learns of the project from the service. The name
    // goes through json::quote because tests use names with punctuation.
    auto put = documents::put_workspace_doc(
        ann.client(), ws, "project:" + id, "project:" + id,
        R"({"name":)" + json::quote(name) + R"(,"series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // A share document of `pc` listing `listed`, of no project unless given.
  void put_share(test::TwoMembersTest::Pc& pc, std::int64_t share,
                 std::vector<testing::ListedFile> listed, std::optional<std::string> project = {},
                 std::string folder_path = "C:\\Work\\Templates") {
    // The device id comes from the PC that shares, so the document's id agrees with what
    // `share_id` builds for the same PC and share.
    const std::int64_t device = std::stoll(*pc.core.setting("server_device_id"));
    server::Doc doc = testing::share_doc(device, share, std::move(project), std::move(listed));
    // share_doc takes no folder path, so the finished body is parsed, given one and written again.
    // That path is the prefix by which media paths in a template are recognised.
    auto announcement = shares::parse_share_announcement(doc.body).value();
    announcement.folder_path = std::move(folder_path);
    auto put = documents::put_workspace_doc(pc.client(), ws, doc.id, "library",
                                            shares::write_share_announcement(announcement));
    ASSERT_TRUE(put) << put.error().full_text();
  }
  std::string share_id(test::TwoMembersTest::Pc& pc, std::int64_t share) {
    // For device 2 and share 5 this gives "share:2:5".
    return "share:" + *pc.core.setting("server_device_id") + ":" + std::to_string(share);
  }
  // Bob's PC keeps Ann's shared folder `share` at `place`.
  void keep_anns_folder(std::int64_t share, const fs::path& place) {
    fs::create_directories(place);
    auto connection = state().lock_database();
    // OR REPLACE lets a test call this again for the same folder, as the refusals test does
    // through `anns_template`.
    ASSERT_TRUE(connection->db.run(
        "INSERT OR REPLACE INTO folder_places (workspace_id, doc_id, dest, how, at) "
        "VALUES (?1, ?2, ?3, 'auto', 0)",
        ws.value, share_id(ann, share), place.string()));
  }
  // Ann shares "Show.drp" with these bytes; Bob has `here` of it in his copy of her folder.
  void anns_template(const std::string& listed_bytes, std::optional<std::string> here = {}) {
    keep_anns_folder(5, anns_templates);
    const std::string bytes = here.value_or(listed_bytes);
    test::write_file(anns_templates / "Show.drp", bytes);
    // The listed size is that of Bob's copy and the digest that of the listed bytes. When the two
    // differ, the size still agrees and only the digest can reveal it.
    put_share(ann, 5, {{"Show.drp", bytes.size(), engine::blobs::sha256_hex(listed_bytes), 1000}});
  }

  base::Result<StartReply> start(std::optional<std::string> doc = {},
                                 std::optional<std::string> path = {}, std::string project = "p1") {
    return bob.wait(checkout::start_project(
        bob.core.app, StartRequest{ws.value, std::move(project), std::move(doc), std::move(path)}));
  }
  std::string refusal(std::optional<std::string> doc = {}, std::optional<std::string> path = {},
                      std::string project = "p1") {
    // As with a send's refusal, an unexpected success becomes a word that no expected sentence
    // equals.
    auto started = start(std::move(doc), std::move(path), std::move(project));
    return started ? "started" : started.error().full_text();
  }
  Local local(const std::string& project = "p1") {
    // Read afresh on each call, so a value kept from before a sweep doesn't change with it.
    return read_local_state(state(), ws.value, project);
  }
  std::optional<Lock> lock() {
    auto view = project_workspace_view(state(), ws.value);
    EXPECT_TRUE(view) << view.error().full_text();
    return view ? find_lock(*view, "p1") : std::nullopt;
  }
  std::vector<std::string> entries(const std::string& kind) {
    auto connection = state().lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 100);
    std::vector<std::string> out;
    if (rows) {
      for (const core::Activity& row : *rows) {
        // The rows come newest first; inserting each at the front gives the order in which things
        // happened, so back() is the latest entry.
        if (row.kind == kind) out.insert(out.begin(), row.text);
      }
    }
    return out;
  }
  // What Resolve leaves in the library once the user made or imported the project.
  void resolve_makes(const fs::path& folder) {
    fs::create_directories(folder);
    resolve::testing::ProjectFixture project;
    project.name = "Ep 12";
    // The folder is the caller's choice because Resolve's project may end up elsewhere than the
    // one the record claimed; the project's name is the same in each case.
    ASSERT_TRUE(resolve::testing::write_project_db(folder / "Project.db", project));
  }
  void sweep(CheckoutSweeps& sweeps) { bob.wait(sweeps.sweep(bob.core.app)); }

  // The whole record right after a start. Fields not set here must have their defaults, so
  // comparing with it also proves that no base, digest, error or folder number was left behind.
  static Local started_record() {
    Local expected;
    expected.ws_name = "Film";
    expected.name = "Ep 12";
    expected.checked_out = true;
    expected.adopt = true;
    return expected;
  }

  // Declared first because the members below build their paths from it, and members are
  // initialised in order of declaration.
  test::TempDir files;
  // Set for the life of the fixture, so Resolve is never launched unless a test overrides it.
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", (files.path() / "support").string()};
  const fs::path library = files.path() / "library";
  const fs::path projects = library / "Resolve Projects" / "Users" / "guest" / "Projects";
  // "Film" is the workspace and "Ep 12" the project: the folder a start claims when no other
  // record holds it.
  const fs::path expected_folder = projects / "Film" / "Ep 12";
  const fs::path imported = library / ".montaro" / "imports" / "Ep 12.drp";
  const fs::path anns_templates = files.path() / "From Ann";
  const fs::path media = files.path() / "Media here";
};

TEST_F(StartProject, BlankTheCoreWaitsAndTheServiceAdoptsWhatResolveMade) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().full_text();
  EXPECT_EQ(json::to_json(*started),
            R"({"launch":"demo","folder":"Film","projectName":"Ep 12","fromTemplate":false})");
  EXPECT_EQ(local(), started_record());
  ASSERT_TRUE(lock());
  EXPECT_TRUE(lock()->mine);
  EXPECT_EQ(entries("resolve"),
            (std::vector<std::string>{"Started the Resolve project for Ep 12"}));
  // At least one rather than exactly one, since the start takes the lock on the way as well as
  // sending its own event.
  EXPECT_GE(bob.core.count("versions-changed"), 1);

  // Nothing in the library yet: the service waits.
  CheckoutSweeps sweeps;
  sweep(sweeps);
  // An unchanged record shows that waiting is neither an error nor a reason to drop the request.
  EXPECT_EQ(local(), started_record());

  resolve_makes(expected_folder);
  sweep(sweeps);
  const Local adopted = local();
  EXPECT_FALSE(adopted.adopt);
  // The message is evaluated only when the expectation fails, so `error` is read only when it
  // holds a value.
  EXPECT_FALSE(adopted.error) << *adopted.error;
  EXPECT_TRUE(adopted.checked_out) << "an adoption doesn't hand the project back";
  EXPECT_TRUE(adopted.base);
  // The record holds the digest of Project.db as adopted, which ties it to that state of the
  // library project.
  EXPECT_EQ(adopted.db_sha, engine::blobs::sha256_file_hex(expected_folder / "Project.db").value());
  EXPECT_EQ(
      entries("project"),
      (std::vector<std::string>{"Took Ep 12: others see that you're working on it",
                                "Checked in Ep 12: version 1 (Ep 12 v1 (Bob).montaro-resolve)"}));
  ASSERT_TRUE(lock());
  // Adopting makes version 1 but starts no hand-back: the lock stays with Bob and names no
  // returning version.
  EXPECT_FALSE(lock()->returning);
}

TEST_F(StartProject, FromAnotherPcsTemplateItsMediaPointAtThisPcsCopies) {
  // Two of Ann's folders are in play: share 6 has the media and share 5 the template. Bob keeps
  // each in a place of his own.
  keep_anns_folder(6, media);
  put_share(ann, 6, {{"a.mov", 4, "", 1}}, std::nullopt, "C:\\Work\\Media");
  // The first path lies under the folder Ann announces for share 6, the second under no shared
  // folder.
  const std::string bytes = drp_fixture_bytes({drp_part(
      "project.xml", drp_project_xml({"C:\\Work\\Media\\a.mov", "/elsewhere/b.mov"}, {}))});
  anns_template(bytes);

  auto started = start(share_id(ann, 5), "Show.drp");
  ASSERT_TRUE(started) << started.error().full_text();
  EXPECT_EQ(json::to_json(*started),
            R"({"launch":"demo","folder":"Film","projectName":"Ep 12","fromTemplate":true})");
  auto paths = resolve::drp_media_paths(test::read_file(imported));
  ASSERT_TRUE(paths) << paths.error().full_text();
  // "C:\Work\Media\a.mov" loses the announced prefix and gets Bob's folder instead; the other path
  // comes through as it was.
  EXPECT_EQ(paths->timeline_paths,
            (std::set<std::string>{(media / "a.mov").string(), "/elsewhere/b.mov"}));
  // Ann's file is as it was.
  EXPECT_EQ(test::read_file(anns_templates / "Show.drp"), bytes);
  EXPECT_EQ(local(), started_record());
  EXPECT_EQ(entries("resolve"),
            (std::vector<std::string>{"Started the Resolve project for Ep 12 from a template"}));

  // Imported outside the workspace's folder: the adoption moves it into the project's own.
  resolve_makes(projects / "Ep 12");
  CheckoutSweeps sweeps;
  sweep(sweeps);
  EXPECT_FALSE(local().adopt);
  EXPECT_TRUE(fs::is_regular_file(expected_folder / "Project.db"));
  EXPECT_FALSE(fs::exists(projects / "Ep 12"));
  EXPECT_FALSE(fs::exists(imported)) << "the imported file is done with";
  EXPECT_EQ(entries("project").back(),
            "Checked in Ep 12: version 1 (Ep 12 v1 (Bob).montaro-resolve)");
}

// For a folder this PC shares itself there is no `folder_places` row. The file is found through
// the `shares` row, whose id 3 must match the share number in the document's id.
TEST_F(StartProject, ATemplateInThisPcsOwnSharedFolderIsUsedInPlace) {
  const fs::path own = files.path() / "Bob's templates";
  const std::string bytes =
      drp_fixture_bytes({drp_part("project.xml", drp_project_xml({"/media/a.mov"}, {}))});
  // The template lies in a subfolder, so this also covers a catalog path with a "/" in it, of
  // which only the last part is the file's name.
  test::put_file(own / "Shows" / "Show.drp", bytes);
  {
    auto connection = state().lock_database();
    ASSERT_TRUE(
        connection->db.run("INSERT INTO shares (id, folder, created_at, workspace_id, project, "
                           "auto) VALUES (3, ?1, 1, "
                           "?2, NULL, 0)",
                           own.string(), ws.value));
  }
  put_share(bob, 3, {{"Shows/Show.drp", bytes.size(), engine::blobs::sha256_hex(bytes), 1}},
            std::nullopt, own.string());
  auto started = start(share_id(bob, 3), "Shows/Show.drp");
  ASSERT_TRUE(started) << started.error().full_text();
  EXPECT_TRUE(started->from_template);
  auto paths = resolve::drp_media_paths(test::read_file(imported));
  ASSERT_TRUE(paths) << paths.error().full_text();
  EXPECT_EQ(paths->timeline_paths, (std::set<std::string>{"/media/a.mov"}));
}

TEST_F(StartProject, TheSafeNameNamesTheFolderAndThePreparedFile) {
  put_project("p2", "Ep: 13?");
  auto started = start(std::nullopt, std::nullopt, "p2");
  ASSERT_TRUE(started) << started.error().full_text();
  // The colon and the question mark each become "-", and the space stays: "Ep: 13?" turns into
  // "Ep- 13-".
  EXPECT_EQ(started->project_name, "Ep- 13-");
  // The record keeps the project's real name; the safe form is only for folders and files.
  EXPECT_EQ(local("p2").name, "Ep: 13?");
  // Resolve's project has the safe name, and the service must still match it to the record that
  // has the real one.
  resolve_makes(projects / "Film" / "Ep- 13-");
  CheckoutSweeps sweeps;
  sweep(sweeps);
  EXPECT_FALSE(local("p2").adopt);
  EXPECT_FALSE(local("p2").error);
}

TEST_F(StartProject, HalfATemplateStartsBlankAndThisUsersLockDoesntStopIt) {
  // Bob already holds the project, so both starts below also go through with his own lock in
  // place.
  ASSERT_TRUE(bob.wait(take_lock(bob.core.app, state(), ws.value, "p1", std::nullopt, false)));
  // Each pair lacks one half. "share:1:5" is never looked up, because both halves are needed
  // before the template code runs. The second start also meets the record of the first, which is
  // no obstacle while the library is empty.
  for (auto [doc, path] :
       std::initializer_list<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"share:1:5", std::nullopt}, {std::nullopt, "Show.drp"}}) {
    auto started = start(doc, path);
    ASSERT_TRUE(started) << started.error().full_text();
    EXPECT_FALSE(started->from_template);
  }
  EXPECT_FALSE(fs::exists(library / ".montaro" / "imports"));
}

TEST_F(StartProject, WithoutResolveTheStartIsNoFailure) {
  // Takes away the fixture's demo setting for this test; the guards are undone in reverse order at
  // its end.
  test::EnvGuard no_demo("MONTARO_RESOLVE_SUPPORT", std::nullopt);
  test::EnvGuard program("MONTARO_RESOLVE_EXE", (files.path() / "no-resolve").string());
  // The process id in the name makes a match with a program really running on the test machine
  // very unlikely.
  test::EnvGuard process("MONTARO_RESOLVE_PROCESS", "resolve" + std::to_string(::getpid()));
  auto started = start();
  ASSERT_TRUE(started) << started.error().full_text();
  EXPECT_EQ(started->launch, "notFound");
  // The record is the same as after a launch, so the project can still be adopted once the user
  // has made it by hand.
  EXPECT_EQ(local(), started_record());
}

// Another project's record holds the folder of this name: Resolve's project goes to the next
// numbered one once adopted, and the other keeps its folder.
TEST_F(StartProject, AFolderAnotherProjectHoldsIsLeftToIt) {
  // A bare record is enough to hold the folder: "p9" has no document, no lock and nothing on disk.
  // That is why the check of the plain folder passes and only the claim notices.
  update_local_state(state(), ws.value, "p9", [](Local& other) {
    other.ws_name = "Film";
    other.name = "Ep 12";
    return true;
  });
  auto started = start();
  ASSERT_TRUE(started) << started.error().full_text();
  // "p9" holds the plain folder, so the claim goes on to the next number, which stands for "Ep 12
  // (2)".
  EXPECT_EQ(local().folder_number, 2u);
  // Resolve knows nothing of the claim and uses the plain folder, from which the sweep has to move
  // the project.
  resolve_makes(expected_folder);
  CheckoutSweeps sweeps;
  sweep(sweeps);
  EXPECT_FALSE(local().adopt);
  EXPECT_TRUE(fs::is_regular_file(projects / "Film" / "Ep 12 (2)" / "Project.db"));
  EXPECT_FALSE(fs::exists(expected_folder));
}

TEST_F(StartProject, ANumberedFolderInTheWayIsRefusedToo) {
  update_local_state(state(), ws.value, "p9", [](Local& other) {
    other.ws_name = "Film";
    other.name = "Ep 12";
    return true;
  });
  // The plain folder is free on disk but held by the record of "p9", and the numbered one is free
  // of records but exists on disk. The start can use neither.
  fs::create_directories(projects / "Film" / "Ep 12 (2)");
  // The sentence names the numbered folder, since that is the one the user has to move.
  EXPECT_EQ(refusal(), "There's already a project called Ep 12 in Montaro's library on this PC (" +
                           (projects / "Film" / "Ep 12 (2)").string() +
                           "). Move or rename it first.");
  EXPECT_FALSE(local().adopt) << "nothing for the service to adopt";
}

// The steps build on each other: each adds just enough to pass the previous refusal and reach the
// next check. The end then confirms that none of them left a record, an activity entry, an event
// or a prepared file.
TEST_F(StartProject, RefusalsChangeNothing) {
  const std::string good =
      drp_fixture_bytes({drp_part("project.xml", drp_project_xml({"/media/a.mov"}, {}))});
  EXPECT_EQ(refusal({}, {}, ""), "Versions belong to a project.");
  EXPECT_EQ(refusal({}, {}, "artifacts"), "Versions belong to a project.");
  // Nothing is shared yet, so this answer shows that the extension is checked before the share.
  EXPECT_EQ(refusal(share_id(ann, 5), "Show.DRP"),
            "A template is a DaVinci Resolve project file (.drp).");
  EXPECT_EQ(refusal(share_id(ann, 5), "Show.drp"), "That template is no longer shared.");
  put_share(ann, 5, {{"Show.drp", good.size(), engine::blobs::sha256_hex(good), 1}});
  EXPECT_EQ(refusal(share_id(ann, 5), "Other.drp"), "That template is no longer shared.");
  // The entry is listed now, but Bob has no place for Ann's folder, so there is no file to verify.
  EXPECT_EQ(refusal(share_id(ann, 5), "Show.drp"), "Download the template first.");

  // As many bytes as the listed file but different ones, so the digest has to catch it.
  anns_template(good, std::string(good.size(), 'x'));
  EXPECT_EQ(refusal(share_id(ann, 5), "Show.drp"),
            "Show.drp on this PC differs from the shared one. Download it again.");
  // Here the copy matches its entry and passes the check; it is the rewriting that fails, because
  // the content is no project.
  anns_template("not a zip");
  EXPECT_EQ(refusal(share_id(ann, 5), "Show.drp")
                .rfind("Montaro couldn't prepare the template for this PC: not a Resolve project "
                       "file (not a zip)",
                       0),
            0u);

  fs::create_directories(expected_folder);
  EXPECT_EQ(refusal(), "There's already a project called Ep 12 in Montaro's library on this PC (" +
                           expected_folder.string() + "). Move or rename it first.");
  // Cleared away so that the next refusals come from their own checks and not from this folder,
  // which start_project looks at after them.
  fs::remove(expected_folder);

  put_share(ann, 7, {{"Ep 12 v1 (Ann).montaro-resolve", 10, std::string(64, 'c'), 1}}, "p1");
  EXPECT_EQ(refusal(), "Ep 12 already has a Resolve project in Montaro: open it to edit.");
  // Listing the share again with no files withdraws the version, which would otherwise hide the
  // lock check that follows.
  put_share(ann, 7, {}, "p1");

  // Ann takes the lock only now, because from here on her lock would answer for every later check.
  ASSERT_TRUE(
      ann.wait(take_lock(ann.core.app, *ann.core.t.state, ws.value, "p1", std::nullopt, false)));
  EXPECT_EQ(refusal(), "Ann has Ep 12 checked out.");

  // The library is the first thing looked up after the project id, so this refusal comes before
  // Ann's lock is noticed.
  bob.core.t.set(resolve::k_library_setting, (files.path() / "no library").string());
  EXPECT_EQ(refusal().rfind("Set up Montaro's Resolve library on this PC first", 0), 0u);

  // Equal to a default record: no refused start got as far as record_start.
  EXPECT_EQ(local(), Local());
  EXPECT_TRUE(entries("resolve").empty());
  // Zero events also means that no refused start took the lock on the way.
  EXPECT_EQ(bob.core.count("versions-changed"), 0);
  EXPECT_FALSE(fs::exists(imported));
}

}  // namespace
}  // namespace montaro::checkout
