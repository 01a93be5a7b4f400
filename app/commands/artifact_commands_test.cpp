// Bob shares LUTs, macros and other artifacts; Ann installs her downloaded copies into Resolve's
// folders, made in a temporary folder: checked, never replacing, and only from the artifacts place.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assets/artifacts/artifact_info.hpp"
#include "app/core/activity.hpp"
#include "app/shares/announcement.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/writer.hpp"
#include "tests/support/own_resolve.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Each catalog entry below claims this content, 26 bytes long, so entries differ only in path and
// digest and the cases come from what lies on Ann's disk.
constexpr std::string_view k_shared_lut = "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n";

// The size follows from the content, but the digest is passed in, so an entry can be announced
// without one.
shares::CatalogItem artifact_item(std::string path, std::string_view content, std::string sha256) {
  return test::catalog_item(std::move(path), content.size(), 'b', std::move(sha256));
}

// Bob offers the same catalog twice, once in the artifacts place and once in the library, and
// Ann's folders hold good, altered, linked and absent copies of it. OwnResolve is the first base,
// so it is built before the two members' PCs and destroyed after them.
class ArtifactCommands : protected test::OwnResolve, public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the lines
    // below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    const std::string sha = engine::blobs::sha256_hex(k_shared_lut);
    artifacts = bob_share + "1";
    library = bob_share + "2";
    // Missing.cube is announced here but never put on disk. An empty digest stands for a file
    // shared without a SHA-256.
    const std::vector<shares::CatalogItem> catalog = {
        artifact_item("Grades/Warm.cube", k_shared_lut, sha),
        artifact_item("Grades/Unhashed.cube", k_shared_lut, ""),
        artifact_item("Grades/Edited.cube", k_shared_lut, sha),
        artifact_item("Grades/Planted.cube", k_shared_lut, sha),
        artifact_item("Grades/Missing.cube", k_shared_lut, sha),
        artifact_item("Grades/Short.cube", k_shared_lut, sha),
        artifact_item("Grades/Linked.cube", k_shared_lut, sha),
        artifact_item("Titles/Lower Third.setting", k_shared_lut, ""),
        artifact_item("pack.drfx", k_shared_lut, ""),
        artifact_item("tools/run.py", k_shared_lut, ""),
        artifact_item("Fonts/Brand.ttf", k_shared_lut, ""),
        artifact_item("clip.mov", k_shared_lut, "")};
    put(artifacts, "artifacts",
        test::share_announcement("Looks", "D:\\Looks", catalog, "artifacts"));
    // This share has the same files but no artifacts place, so a refusal for it can only come from
    // the place.
    put(library, "library", test::share_announcement("Footage", "D:\\Looks", catalog));
    ann_downloaded(artifacts, here / "Looks");
    ann_downloaded(library, here / "Footage");
    std::string edited(k_shared_lut);
    // Changing L to l keeps the size at 26 bytes and changes the digest, so this copy passes as
    // downloaded and fails only at the SHA-256 check.
    edited[0] = 'l';
    for (const char* path :
         {"Grades/Warm.cube", "Grades/Unhashed.cube", "Grades/Planted.cube",
          "Titles/Lower Third.setting", "pack.drfx", "tools/run.py", "Fonts/Brand.ttf", "clip.mov"})
      test::put_file(here / "Looks" / path, k_shared_lut);
    test::put_file(here / "Looks/Grades/Edited.cube", edited);
    // One byte short, 25 instead of 26, so it does not count as a copy on this PC at all.
    test::put_file(here / "Looks/Grades/Short.cube", k_shared_lut.substr(1));
    test::put_file(here / "Footage/Grades/Warm.cube", k_shared_lut);
    // A copy of the right size outside the folder, reached through a link inside it.
    test::put_file(here / "elsewhere/Linked.cube", k_shared_lut);
    // The linked file has the right size and content; only the link itself can be the reason for
    // refusing it.
    fs::create_symlink(here / "elsewhere/Linked.cube", here / "Looks/Grades/Linked.cube");
  }
  // An empty `doc` means the artifacts share; a member cannot be a default argument, so the choice
  // is made in the body.
  test::Answer install(const std::string& path, const std::string& doc = "") {
    return ann.core.call("install_artifact",
                         "{\"workspace\":" + std::to_string(ws.value) +
                             ",\"doc\":" + json::quote(doc.empty() ? artifacts : doc) +
                             ",\"path\":" + json::quote(path) + "}");
  }
  // Gives at most 20 entries, the latest at the front, which the tests rely on when they look at
  // front().
  std::vector<core::Activity> activity() {
    auto connection = ann.core.t.state->lock_database();
    return core::recent_activity(*connection, ws.value, 20).value();
  }
  fs::path luts() const { return resolve / "LUT/Montaro"; }

  test::TempDir here;
  std::string artifacts, library;
};

TEST_F(ArtifactCommands, InstallsADownloadedLutOnceAndTheListingSaysSo) {
  const test::Answer installed = install("Grades/Warm.cube");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(installed.json,
            "{\"target\":" + json::quote((luts() / "Warm.cube").string()) +
                ",\"hint\":\"In Resolve, Project Settings › Color Management › Update Lists, or "
                "restart Resolve.\"}");
  // Comparing the whole folder also shows that no partial file stayed behind beside the installed
  // one.
  EXPECT_EQ(test::folder_tree(luts()),
            (std::map<std::string, std::string>{{"Warm.cube", std::string(k_shared_lut)}}));
  auto log = activity();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().kind, "installed");
  EXPECT_EQ(log.front().text,
            "Installed Warm.cube into Resolve's LUTs, in a Montaro folder, SHA-256 checked");
  EXPECT_EQ(log.front().project, "artifacts");

  // The content is the same as what is installed, yet the second call is refused: a taken name is
  // enough.
  const test::Answer again = install("Grades/Warm.cube");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(
      again.json,
      json::quote("A file named Warm.cube is already installed there. Nothing was replaced."));
  // A refused install must not add an activity entry.
  EXPECT_EQ(activity().size(), log.size());
  // The info is asked for with a fresh catalog entry and nothing from the install call, so the
  // installed state has to be found on its own.
  const auto entry =
      artifact_item("Grades/Warm.cube", k_shared_lut, engine::blobs::sha256_hex(k_shared_lut));
  EXPECT_EQ(assets::artifacts::artifact_info(entry).install, "installed");
}

TEST_F(ArtifactCommands, WithoutACatalogDigestTheLocalCopysIsTaken) {
  // The order's sha256 is empty for this entry, and the install must still go through.
  const test::Answer installed = install("Grades/Unhashed.cube");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(test::read_file(luts() / "Unhashed.cube"), k_shared_lut);
}

TEST_F(ArtifactCommands, Refusals) {
  struct Case {
    const char* name;
    std::string path, doc;
    const char* reply;
  };
  // The rows follow the order of the command's checks: place, catalog entry, kind, Resolve's
  // folder, local copy, then the digest during the copy. Each row passes the checks before its
  // own. The library row, for example, names a file that is in that catalog and on Ann's disk, so
  // only its place stops it.
  const Case cases[] = {
      {"a LUT of the library", "Grades/Warm.cube", library,
       "Only artifacts can be installed into Resolve."},
      {"a share not offered", "Grades/Warm.cube", "share:1:99",
       "That folder is no longer shared with you."},
      {"not in the catalog", "Grades/Cold.cube", "", "That file is no longer in the folder."},
      {"other letter case", "grades/Warm.cube", "", "That file is no longer in the folder."},
      {"a script", "tools/run.py", "", "Montaro does not install a script or plug-in."},
      {"a font", "Fonts/Brand.ttf", "", "Montaro does not install a font."},
      {"a video", "clip.mov", "", "Montaro does not install a video."},
      {"a macro without Fusion", "Titles/Lower Third.setting", "",
       "Resolve's folder for this was not found on this PC."},
      {"a template without Fusion", "pack.drfx", "",
       "Resolve's folder for this was not found on this PC."},
      {"not downloaded", "Grades/Missing.cube", "",
       "Download it first: only files on this PC can be installed."},
      {"another size here", "Grades/Short.cube", "",
       "Download it first: only files on this PC can be installed."},
      {"a linked copy", "Grades/Linked.cube", "",
       "Download it first: only files on this PC can be installed."},
      {"edited since it was shared", "Grades/Edited.cube", "",
       "The copy did not pass the SHA-256 check, so it was removed. The file on this PC may have "
       "changed since it was shared."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = install(c.path, c.doc);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  // The edited copy got as far as being written and was then removed, so the folder has to be
  // empty again.
  EXPECT_EQ(test::folder_tree(luts()), (std::map<std::string, std::string>{}));
  // A refusal must not create this folder, since its absence is what the two Fusion rows are
  // refused for.
  EXPECT_FALSE(fs::exists(resolve / "Support/Fusion"));
  for (const core::Activity& a : activity()) EXPECT_NE(a.kind, "installed");
}

TEST_F(ArtifactCommands, FusionKindsGoToTheirFoldersOnceFusionIsThere) {
  // Only Fusion itself is made; the Macros and Templates folders under it are left to the install.
  fs::create_directory(resolve / "Support/Fusion");
  const test::Answer macro = install("Titles/Lower Third.setting");
  ASSERT_TRUE(macro.ok) << macro.json;
  EXPECT_EQ(macro.json,
            "{\"target\":" +
                json::quote((resolve / "Support/Fusion/Macros/Lower Third.setting").string()) +
                ",\"hint\":\"Restart Resolve to see it under Fusion › Add Tool › Macros.\"}");
  const test::Answer bundle = install("pack.drfx");
  ASSERT_TRUE(bundle.ok) << bundle.json;
  EXPECT_EQ(test::read_file(resolve / "Support/Fusion/Templates/pack.drfx"), k_shared_lut);
  EXPECT_EQ(activity().front().text,
            "Installed pack.drfx into Resolve's Fusion templates, SHA-256 checked");
}

TEST_F(ArtifactCommands, APlantedPartialLinksTargetKeepsItsChecksum) {
  // The victim lies outside Resolve's folders and is reached only through the link planted below.
  // Were the copy written through that link, "precious" would be replaced by the LUT.
  test::put_file(here / "elsewhere/victim.cube", "precious");
  const std::string before = engine::blobs::sha256_file_hex(here / "elsewhere/victim.cube").value();
  fs::create_directories(luts());
  // The link has the name the copy uses while it is unfinished: the file name plus
  // .montaro-partial.
  fs::create_symlink(here / "elsewhere/victim.cube", luts() / "Planted.cube.montaro-partial");
  const test::Answer installed = install("Grades/Planted.cube");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(engine::blobs::sha256_file_hex(here / "elsewhere/victim.cube").value(), before);
  // Only the finished file remains, so the planted link is gone too.
  EXPECT_EQ(test::folder_tree(luts()),
            (std::map<std::string, std::string>{{"Planted.cube", std::string(k_shared_lut)}}));
}

}  // namespace
}  // namespace montaro::commands
