// The install state the artifacts listing shows, against Resolve's folders made in a temporary
// folder: what stands under the file's name there decides, read and hashed as it is.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assets/artifacts/artifact_info.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/records.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::artifacts {
namespace {

namespace fs = std::filesystem;

// The install state rests on name, size and digest, never on the content's meaning, so any text
// would do.
constexpr std::string_view k_lut = "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n";

// Path, size and digest are all that artifact_info reads of an item, so only these vary between
// tests.
shares::CatalogItem entry(std::string path, std::uint64_t size, std::string sha256) {
  return test::catalog_item(std::move(path), size, 'b', std::move(sha256));
}

// Makes the capitals form of a hex digest: "3fa" becomes "3FA", digits stay.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Puts temporary folders in the place of Resolve's two, by way of the environment variables. The
// support folder starts without "Fusion" in it, so Fusion kinds have nowhere to go until a test
// makes that folder.
class ArtifactInfo : public testing::Test {
 protected:
  ArtifactInfo() {
    fs::create_directories(dir / "LUT/Montaro");
    fs::create_directories(dir / "Support");
  }
  fs::path luts() const { return dir / "LUT/Montaro"; }

  // Has to be declared before the guards, which build their values from it; it is also destroyed
  // after them.
  test::TempDir dir;
  test::EnvGuard lut_folder{"MONTARO_RESOLVE_LUT", (dir / "LUT").string()};
  test::EnvGuard support_folder{"MONTARO_RESOLVE_SUPPORT", (dir / "Support").string()};
  // The digest a catalog would give for k_lut, in the form the hashing code writes it.
  const std::string sha = engine::blobs::sha256_hex(k_lut);
};

TEST_F(ArtifactInfo, StatesOfALutBesideWhatStandsInResolvesFolder) {
  test::put_file(luts() / "Warm.cube", k_lut);
  std::string edited(k_lut);
  // Changing "L" to "l" keeps the length, so the size check passes and only the digest can tell
  // this copy apart.
  edited[0] = 'l';
  test::put_file(luts() / "Edited.cube", edited);
  // One byte longer, so it is turned down on size before any hashing.
  test::put_file(luts() / "Longer.cube", std::string(k_lut) + "\n");
  fs::create_directory(luts() / "Folder.cube");
  // Read from offset 0, this file fails: a copy that can't be hashed.
  fs::create_symlink("/proc/self/mem", luts() / "Unreadable.cube");

  struct Case {
    const char* name;
    shares::CatalogItem item;
    const char* install;
  };
  // "Looks/Warm.cube" is found as "Warm.cube", because the catalog's folders are dropped. Without
  // a digest a matching size is enough, which is why the edited copy then counts as installed.
  // "Unreadable.cube" leads to a regular file that reports size 0; the item says 0 too, so the
  // check gets as far as the hash, which fails. The last case needs a file system that tells upper
  // from lower case.
  const Case cases[] = {
      {"the same file", entry("Looks/Warm.cube", k_lut.size(), sha), "installed"},
      {"the digest in capitals", entry("Looks/Warm.cube", k_lut.size(), upper(sha)), "installed"},
      {"no digest in the catalog", entry("Warm.cube", k_lut.size(), ""), "installed"},
      {"edited, same size", entry("Edited.cube", k_lut.size(), sha), "different"},
      {"edited, no digest to compare", entry("Edited.cube", k_lut.size(), ""), "installed"},
      {"another size", entry("Longer.cube", k_lut.size(), sha), "different"},
      {"a folder under the name", entry("Folder.cube", 4096, ""), "different"},
      {"can't be hashed", entry("Unreadable.cube", 0, ""), "different"},
      {"nothing there", entry("Cold.cube", k_lut.size(), sha), "none"},
      {"the file name in another case", entry("WARM.cube", k_lut.size(), sha), "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kind, destination and hint come from the extension once the folder is found, so they are the
    // same for every case here.
    const Artifact info = artifact_info(c.item);
    EXPECT_EQ(info.install, c.install);
    EXPECT_EQ(info.type_id, "lut");
    EXPECT_EQ(info.dest, "Resolve's LUTs, in a Montaro folder");
    EXPECT_EQ(
        info.hint,
        "In Resolve, Project Settings › Color Management › Update Lists, or restart Resolve.");
  }
}

TEST_F(ArtifactInfo, AnEditedCopyIsHashedAgain) {
  test::put_file(luts() / "Warm.cube", k_lut);
  const auto item = entry("Warm.cube", k_lut.size(), sha);
  // The copy has been hashed once now, so its digest may be in the cache when the file changes
  // below.
  EXPECT_EQ(artifact_info(item).install, "installed");
  std::string edited(k_lut);
  // The size stays the same, so the new modification time has to cause a new hash; the old digest
  // would still say "installed".
  edited[0] = 'l';
  test::put_file(luts() / "Warm.cube", edited);
  // A later modification time, as a later edit has, whatever the clock's resolution.
  fs::last_write_time(luts() / "Warm.cube",
                      fs::last_write_time(luts() / "Warm.cube") + std::chrono::seconds(5));
  EXPECT_EQ(artifact_info(item).install, "different");
}

TEST_F(ArtifactInfo, FusionKindsNeedResolvesFusionFolder) {
  // Size 3 and no digest: further down, any three bytes under the right name will count as the
  // installed copy.
  const auto macro = entry("Titles/Lower Third.setting", 3, "");
  const auto bundle = entry("pack.drfx", 3, "");
  EXPECT_EQ(json::to_json(artifact_info(macro)),
            R"({"typeId":"macro","typeLabel":"Fusion macro","install":"noresolve",)"
            R"("dest":"Resolve's Fusion macros",)"
            R"("hint":"Resolve's folder for this was not found on this PC."})");
  EXPECT_EQ(artifact_info(bundle).install, "noresolve");
  // The last level is made by the first install; "Fusion" itself has to be there.
  fs::create_directory(dir / "Support/Fusion");
  // The folder now resolves although its last level doesn't exist yet; no copy is found in it,
  // hence "none" and no longer "noresolve".
  EXPECT_EQ(json::to_json(artifact_info(macro)),
            R"({"typeId":"macro","typeLabel":"Fusion macro","install":"none",)"
            R"("dest":"Resolve's Fusion macros",)"
            R"("hint":"Restart Resolve to see it under Fusion › Add Tool › Macros."})");
  // "zip" has the three bytes the item announces, and with no digest to compare that is enough.
  test::put_file(dir / "Support/Fusion/Templates/pack.drfx", "zip");
  EXPECT_EQ(artifact_info(bundle).install, "installed");
  EXPECT_EQ(artifact_info(bundle).dest, "Resolve's Fusion templates");
}

TEST_F(ArtifactInfo, WithoutTheLutFolderALutIsNoresolve) {
  // Takes away the folder the variable names, not just the "Montaro" level in it. The destination
  // label is set before the folder is looked up, so it is still shown; the hint changes to the one
  // about the missing folder.
  fs::remove_all(dir / "LUT");
  const Artifact info = artifact_info(entry("Warm.cube", k_lut.size(), sha));
  EXPECT_EQ(info.install, "noresolve");
  EXPECT_EQ(info.dest, "Resolve's LUTs, in a Montaro folder");
  EXPECT_EQ(info.hint, "Resolve's folder for this was not found on this PC.");
}

TEST_F(ArtifactInfo, KindsNeverInstalledAreManualWhateverIsThere) {
  // Four bytes under the very name of the font case, whose item also says 4 and has no digest: if
  // the folder were looked at, the answer could be "installed".
  test::put_file(luts() / "Brand.ttf", "font");
  struct Case {
    const char* path;
    const char* json;
  };
  // "clip.mov" has no row in the table of kinds, so it gets its label from the media kind and the
  // general hint.
  const Case cases[] = {
      {"Fonts/Brand.ttf",
       R"({"typeId":"font","typeLabel":"Font","install":"manual","dest":"",)"
       R"("hint":"Double-click a copy in the file manager and choose Install, then restart Resolve."})"},
      {"tools/run.py",
       R"({"typeId":"code","typeLabel":"Script or plug-in","install":"manual","dest":"",)"
       R"("hint":"Runs code inside Resolve, so Montaro never installs it. Copy it out and check it first."})"},
      {"clip.mov", R"({"typeId":"media","typeLabel":"Video","install":"manual","dest":"",)"
                   R"("hint":"Drag it into Resolve or copy it to a folder."})"},
      {"Ep 12.drp",
       R"({"typeId":"project","typeLabel":"Resolve project","install":"manual","dest":"",)"
       R"("hint":"In Resolve's Project Manager, right-click › Import Project, and pick a copy."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(json::to_json(artifact_info(entry(c.path, 4, ""))), c.json);
  }
}

}  // namespace
}  // namespace montaro::assets::artifacts
