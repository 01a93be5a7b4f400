// Sending exported project files as versions of "p1" (Ep 12) against the stand-in service: Bob,
// an editor, sends; Ann made the workspace.

#include "app/checkout/send_version.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/testing/library_test.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using resolve::testing::drp_clip_hex;
using resolve::testing::drp_fixture_bytes;
using resolve::testing::drp_part;
using resolve::testing::drp_project_xml;

// Packs a .drp whose only part is project.xml, with `timeline` as its timeline paths. Clips are
// encoded to hex texts first because drp_project_xml takes them that way; without clips the
// project names timeline paths alone.
std::string drp_bytes(const std::vector<std::string>& timeline,
                      const std::vector<resolve::testing::FixtureClip>& clips = {}) {
  std::vector<std::string> clip_texts;
  for (const auto& clip : clips) clip_texts.push_back(drp_clip_hex(clip));
  return drp_fixture_bytes({drp_part("project.xml", drp_project_xml(timeline, clip_texts))});
}

std::string upper(std::string text) {
  // toupper is undefined for a negative char, so each byte goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Bob's side of a send, with the downloads and library folders in one temporary folder per test.
// `send` drives the coroutine to its end and `refusal` flattens the result to text, so a single
// comparison covers both the failure and its wording; an unexpected success shows up as "sent".
class SendVersion : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    bob.core.t.set("downloads_root", (files.path() / "downloads").string());
    bob.core.t.set("resolve_library", (files.path() / "library").string());
  }
  core::AppState& state() { return *bob.core.t.state; }
  // Exports get a folder apart from downloads and library, so a test can compare the user's own
  // file with the copy that was sent.
  fs::path exported(const std::string& name, const std::string& bytes) {
    const fs::path file = files.path() / "exports" / name;
    fs::create_directories(file.parent_path());
    test::write_file(file, bytes);
    return file;
  }
  base::Result<SentVersion> send(const std::string& file, bool hand_back = false,
                                 std::string project = "p1") {
    return bob.wait(send_version(bob.core.app, ws.value, std::move(project), file, hand_back));
  }
  std::string refusal(const std::string& file, bool hand_back = false, std::string project = "p1") {
    auto sent = send(file, hand_back, std::move(project));
    return sent ? "sent" : sent.error().full_text();
  }
  std::vector<std::string> entries() { return testing::project_entries(state()); }
  std::optional<Lock> lock_now() {
    auto view = project_workspace_view(state(), ws.value);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failed view the nullopt stops the test at the caller's own ASSERT_TRUE.
    EXPECT_TRUE(view) << view.error().full_text();
    return view ? find_lock(*view, "p1") : std::nullopt;
  }

  test::TempDir files;
  // Its one media path lies in no shared folder, so a send has nothing to rewrite and the bytes
  // can be compared as they are.
  const std::string plain = drp_bytes({"/media/elsewhere/b.mov"});
};

TEST(DrpExtension, OnlyTheLastPartsOwnExtensionCounts) {
  struct Case {
    std::string_view file;
    bool drp;
  };
  // The list type is spelled out because nested braces alone give the loop no element type to
  // deduce. The cases fix three rules: letter case doesn't matter, a trailing slash is ignored,
  // and a name that is only ".drp" has no extension.
  for (const Case& c : std::initializer_list<Case>{{"/x/Cut.drp", true},
                                                   {"/x/Cut.DRP", true},
                                                   {"/x/Cut.drp/", true},
                                                   {"Cut.Drp", true},
                                                   {"/x/Cut.drp.bak", false},
                                                   {"/x/.drp", false},
                                                   {"/x/Cut.", false},
                                                   {"/x/drp", false},
                                                   {"/x/..", false},
                                                   {"/", false},
                                                   {"", false}}) {
    EXPECT_EQ(has_drp_extension(c.file), c.drp) << c.file;
  }
}

TEST_F(SendVersion, WithoutProjectFoldersTheFileTravelsByteForByte) {
  // The upper-case extension is accepted, and the version's name still ends in a lower-case
  // ".drp".
  const fs::path file = exported("Cut.DRP", plain);
  auto sent = send(file.string(), true);
  ASSERT_TRUE(sent) << sent.error().full_text();
  EXPECT_EQ(sent->name, "Ep 12 v1 (Bob).drp");
  EXPECT_EQ(sent->number, 1u);
  EXPECT_EQ(sent->remapped, 0u);
  // A path in no shared folder is reported as outside and left out of `remapped`, which is why
  // that count is 0 here.
  EXPECT_EQ(sent->outside, (std::vector<std::string>{"/media/elsewhere/b.mov"}));
  // Nobody holds it: nothing to hand back.
  EXPECT_FALSE(sent->handed_back);
  EXPECT_EQ(test::read_file(sent->file), plain);
  EXPECT_EQ(test::read_file(file), plain);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Sent version 1 of Ep 12: Ep 12 v1 (Bob).drp"}));
  EXPECT_EQ(bob.core.count("versions-changed"), 1);
  // No work file stays behind.
  EXPECT_TRUE(fs::is_empty(files.path() / "library" / ".montaro" / "work"));

  // Sent again before any listing names it: placing refuses it.
  EXPECT_EQ(refusal(file.string()),
            "That's the same as Ep 12 v1 (Bob).drp, sent a moment ago: nothing new to send.");
}

TEST_F(SendVersion, HandingBackWithThisUsersLockMarksTheVersionOnItsWay) {
  // Bob takes the project first: hand_back only has an effect when the sender holds the lock, as
  // the previous test shows with the same flag and no lock.
  ASSERT_TRUE(bob.wait(take_lock(bob.core.app, state(), ws.value, "p1", std::nullopt, false)));
  auto sent = send(exported("Cut.drp", plain).string(), true);
  ASSERT_TRUE(sent) << sent.error().full_text();
  EXPECT_TRUE(sent->handed_back);
  auto lock = lock_now();
  ASSERT_TRUE(lock);
  // The lock still exists after the send. Handing back doesn't drop it at once but names in
  // `returning` the version that is on its way.
  EXPECT_EQ(lock->returning, "Ep 12 v1 (Bob).drp");
  EXPECT_EQ(lock->version, "Ep 12 v1 (Bob).drp");
  // This PC keeps its own note of the hand-back, under a key made of the workspace and the
  // project, such as "returning:5:p1" for workspace 5.
  EXPECT_TRUE(bob.core.setting("returning:" + std::to_string(ws.value) + ":p1"));
}

TEST_F(SendVersion, AProjectHeldByAnotherIsRefusedWhateverTheHandBack) {
  ASSERT_TRUE(
      ann.wait(take_lock(ann.core.app, *ann.core.t.state, ws.value, "p1", std::nullopt, false)));
  const std::string file = exported("Cut.drp", plain).string();
  // Both values give the same sentence: another member's lock is decisive before hand_back can
  // matter.
  for (bool hand_back : {false, true}) {
    EXPECT_EQ(refusal(file, hand_back),
              "Ann has Ep 12 now, so a version from you could overwrite their work. Ask them to "
              "send it back first. Your file stays where it is.");
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(SendVersion, RefusalsBeforeAnythingIsPlaced) {
  // A file that could be sent, so in the next two checks the project id is the only thing wrong.
  const std::string file = exported("Cut.drp", plain).string();
  EXPECT_EQ(refusal(file, false, ""), "Versions belong to a project.");
  EXPECT_EQ(refusal(file, false, "artifacts"), "Versions belong to a project.");
  const std::string choose =
      "Choose a DaVinci Resolve project file (.drp): in Resolve, File \u203a Export Project.";
  // Both files hold a valid project, so the refusal can only come from their names.
  EXPECT_EQ(refusal(exported("Cut.drp.bak", plain).string()), choose);
  EXPECT_EQ(refusal(exported(".drp", plain).string()), choose);

  const std::string missing = (files.path() / "none.drp").string();
  EXPECT_EQ(refusal(missing),
            "Montaro can't read " + missing + ": No such file or directory (os error 2)");
  // A folder whose name ends in .drp passes the extension check and has to be caught when it is
  // read.
  fs::create_directories(files.path() / "folder.drp");
  // rfind(text, 0) looks for a match at position 0 only, so a result of 0 means "starts with". The
  // tail, which gives the cause, is left open.
  EXPECT_EQ(refusal((files.path() / "folder.drp").string())
                .rfind("Montaro can't read " + (files.path() / "folder.drp").string() + ": ", 0),
            0u);
  // The reader's text with its causes.
  EXPECT_EQ(refusal(exported("Text.drp", "just text").string())
                .rfind("Montaro can't read this project file: not a Resolve project file (not a "
                       "zip)",
                       0),
            0u);
  // This one is a proper zip, so it gets past the "not a zip" check and fails on the absent
  // project.xml.
  EXPECT_EQ(
      refusal(exported("Other.drp", drp_fixture_bytes({drp_part("other.xml", "<x/>")})).string())
          .rfind("Montaro can't read this project file: not a Resolve project file (no "
                 "project.xml)",
                 0),
      0u);
  EXPECT_TRUE(entries().empty());
  // A refused send doesn't even leave the workspace's download folder behind.
  EXPECT_FALSE(fs::exists(files.path() / "downloads" / "Film"));
}

TEST_F(SendVersion, ContentAlreadyListedAsAVersionIsNothingNew) {
  // Size and digest are those of `plain`, but the digest is listed in upper case, so the match
  // must not depend on the case of the hex digits.
  put(bob_share + "9", "project:p1",
      testing::share_doc(1, 9, "p1",
                         {{"Project versions/Ep 12 v4 (Ann).drp", plain.size(),
                           upper(engine::blobs::sha256_hex(plain)), 4000}})
          .body);
  // The sentence differs from the "sent a moment ago" one in the byte-for-byte test: here the
  // version is known from a listing, there only from this PC's own send.
  EXPECT_EQ(refusal(exported("Cut.drp", plain).string()),
            "That's the same as Ep 12 v4 (Ann).drp: nothing new to send. Export again from "
            "Resolve after your changes.");
}

TEST_F(SendVersion, MediaInThisPcsProjectFolderTravelInThePortableForm) {
  const fs::path ep12 = files.path() / "Ep12";
  fs::create_directories(ep12 / "Footage");
  test::write_file(ep12 / "Footage" / "a.mov", "clip");
  {
    // The braces release the database before the send, which works on the same state.
    auto connection = state().lock_database();
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES (3, '" +
        ep12.string() + "', 1, " + std::to_string(ws.value) + ", 'p1', 1)"));
  }
  // The folder's announcement lists the clip, so the portable path lies in a shared folder.
  put(bob_share + "3", "project:p1",
      testing::share_doc(1, 3, "p1", {{"Footage/a.mov", 4, "", 1}}, true).body);
  // `bob_share` has the form "share:<device>:". Dropping the 6 characters of "share:" and the last
  // colon leaves the device: "share:12:" has 9 characters, so substr(6, 2) gives "12" and the
  // folder ends in "share-12-3".
  const std::string portable_folder = "C:\\Montaro project files\\" + std::string("share-") +
                                      bob_share.substr(6, bob_share.size() - 7) + "-3";
  // a.mov is named twice, once on the timeline and once as a media pool clip, while b.mov is on
  // the timeline only.
  const std::string bytes = drp_bytes({(ep12 / "Footage" / "a.mov").string(), "/media/b.mov"},
                                      {{(ep12 / "Footage").string(), "a.mov", false}});
  auto sent = send(exported("Cut.drp", bytes).string());
  ASSERT_TRUE(sent) << sent.error().full_text();
  // Mentions are counted, not files: a.mov on the timeline and a.mov in the media pool make 2.
  EXPECT_EQ(sent->remapped, 2u);
  EXPECT_EQ(sent->outside, (std::vector<std::string>{"/media/b.mov"}));
  auto paths = resolve::drp_media_paths(test::read_file(sent->file));
  ASSERT_TRUE(paths) << paths.error().full_text();
  // The rewritten path has backslashes throughout, also where this PC's path had "/", and the
  // outside path is unchanged.
  EXPECT_EQ(paths->timeline_paths,
            (std::set<std::string>{portable_folder + "\\Footage\\a.mov", "/media/b.mov"}));
  EXPECT_EQ(paths->media_pool_paths, (std::set<std::string>{portable_folder + "\\Footage\\a.mov"}));
  // The user's own file is as it was.
  EXPECT_EQ(test::read_file(files.path() / "exports" / "Cut.drp"), bytes);
}

}  // namespace
}  // namespace montaro::checkout
