// Copying an artifact into a folder of Resolve's made in a temporary folder: the copy is checked,
// never replaces anything, never follows a link, and leaves nothing behind when it fails.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assets/artifacts/install_copy.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::artifacts {
namespace {

namespace fs = std::filesystem;

// 26 bytes of text that serve both as the source's contents and as the input of the expected
// digest, so the two agree until a test rewrites the source.
constexpr std::string_view k_copy_lut = "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n";

// Each test gets a fresh temporary folder with the source file in it and no install folder, so a
// test that needs something standing there puts it there itself.
class InstallCopy : public testing::Test {
 protected:
  // The body runs after dir is initialised, which source() needs for its path.
  InstallCopy() { test::put_file(source(), k_copy_lut); }
  fs::path source() const { return dir / "Downloads/Looks/Warm.cube"; }
  // Two levels below dir, neither made by the fixture, so a plain install also has to make the
  // parent.
  fs::path folder() const { return dir / "LUT/Montaro"; }
  // The digest is that of k_copy_lut, whatever the source holds by then. A test that rewrites the
  // source and still expects a copy must set sha256 itself.
  InstallOrder order(std::string name = "Warm.cube") const {
    InstallOrder o;
    o.source = source();
    o.folder = folder();
    o.name = std::move(name);
    o.sha256 = sha;
    return o;
  }

  test::TempDir dir;
  const std::string sha = engine::blobs::sha256_hex(k_copy_lut);
};

TEST_F(InstallCopy, CopiesMakingTheLastFolderAndLeavesNoPartialFile) {
  const auto installed = install_copy(order());
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(*installed, folder() / "Warm.cube");
  // The whole tree is compared, so a partial file left beside the copy would show as a second
  // entry.
  EXPECT_EQ(test::folder_tree(folder()),
            (std::map<std::string, std::string>{{"Warm.cube", std::string(k_copy_lut)}}));
  EXPECT_EQ(test::read_file(source()), k_copy_lut);
}

TEST_F(InstallCopy, TheDigestIsTheCatalogsInEitherCaseOrTheSourcesTakenFirst) {
  std::string upper = sha;
  // Lifts a to f by hand and leaves the digits alone: 'c' - 'a' + 'A' is 'C'. The catalog's digest
  // may come in either case while the computed one has its own.
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  // The empty digest takes the other way through install_copy: the source is hashed first and
  // rewound, or the copy would start at its end and be empty.
  for (const std::string& digest : {upper, std::string()}) {
    SCOPED_TRACE(digest);
    // Without this the second round would be refused, as the first round's copy still has the
    // name.
    fs::remove_all(folder());
    InstallOrder o = order();
    o.sha256 = digest;
    const auto installed = install_copy(o);
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_EQ(test::read_file(*installed), k_copy_lut);
  }
}

TEST_F(InstallCopy, NeverReplacesWhatStandsUnderTheName) {
  ASSERT_TRUE(install_copy(order()));
  // Different contents, so that a replaced file could be told from one left alone.
  test::write_file(folder() / "Warm.cube", "edited");
  // A link to nothing still takes the name. Following it would report that no file exists, so
  // install_copy looks at the link itself with lstat.
  fs::create_symlink(dir / "nowhere", folder() / "Dangling.cube");
  for (const char* name : {"Warm.cube", "Dangling.cube"}) {
    SCOPED_TRACE(name);
    const auto again = install_copy(order(name));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), std::string("A file named ") + name +
                                           " is already installed there. Nothing was replaced.");
  }
  EXPECT_EQ(test::read_file(folder() / "Warm.cube"), "edited");
  EXPECT_EQ(fs::read_symlink(folder() / "Dangling.cube"), dir / "nowhere");
}

// The first look at the name finds it free. The file is made by the hook after the copy passed its
// check, so the second look is the one that refuses, and the partial file goes when install_copy
// returns.
TEST_F(InstallCopy, AFileThatAppearsMeanwhileIsKept) {
  InstallOrder o = order();
  o.before_placing = [&] { test::write_file(folder() / "Warm.cube", "someone else's"); };
  const auto refused = install_copy(o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "A file named Warm.cube appeared there meanwhile. Nothing was replaced.");
  EXPECT_EQ(test::folder_tree(folder()),
            (std::map<std::string, std::string>{{"Warm.cube", "someone else's"}}));
}

TEST_F(InstallCopy, RefusesNamesThatAreNotOneFileName) {
  // The last name needs its length, 9 + 1 + 4 = 14. Without it the string would end at the zero
  // byte and be "Warm.cube", a name that is allowed.
  const std::string names[] = {"",
                               ".",
                               "..",
                               "Looks/Warm.cube",
                               "C:Warm.cube",
                               "Looks\\Warm.cube",
                               std::string("Warm.cube\0.txt", 14)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto refused = install_copy(order(name));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "That file name cannot be installed.");
  }
  // The name is checked before any folder is made, so a bad one leaves no trace.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(InstallCopy, AChangedSourceFailsTheCheckAndLeavesTheFolderAsItWas) {
  // A neighbour that must survive: clearing up after a failure may take the partial file and
  // nothing else.
  test::put_file(folder() / "Other.cube", "kept");
  std::string edited(k_copy_lut);
  // One letter changes case and the length stays 26, so a comparison of sizes would not notice;
  // the digest does.
  edited[0] = 'l';
  test::write_file(source(), edited);
  const auto failed = install_copy(order());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "The copy did not pass the SHA-256 check, so it was removed. The file on this PC may "
            "have changed since it was shared.");
  EXPECT_EQ(test::folder_tree(folder()),
            (std::map<std::string, std::string>{{"Other.cube", "kept"}}));
}

// A link planted under the temporary name would have the copy written through it, onto a file
// anywhere; it is removed and the copy made in the folder.
TEST_F(InstallCopy, APlantedPartialLinkRedirectsNothing) {
  test::put_file(dir / "elsewhere/victim.cube", "precious");
  const std::string victim_sha =
      engine::blobs::sha256_file_hex(dir / "elsewhere/victim.cube").value();
  fs::create_directories(folder());
  // The name is the file's name plus k_partial_suffix. Unlinking removes the link and not its
  // target, and the new file is then created exclusively.
  fs::create_symlink(dir / "elsewhere/victim.cube", folder() / "Warm.cube.montaro-partial");
  const auto installed = install_copy(order());
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(engine::blobs::sha256_file_hex(dir / "elsewhere/victim.cube").value(), victim_sha);
  EXPECT_EQ(test::folder_tree(folder()),
            (std::map<std::string, std::string>{{"Warm.cube", std::string(k_copy_lut)}}));
}

TEST_F(InstallCopy, ALeftoverPartialFileIsReplaced) {
  // 33 bytes against the copy's 26: writing over it in place would leave 7 old bytes at the end.
  test::put_file(folder() / "Warm.cube.montaro-partial", "half a copy from before, and more");
  ASSERT_TRUE(install_copy(order()));
  EXPECT_EQ(test::folder_tree(folder()),
            (std::map<std::string, std::string>{{"Warm.cube", std::string(k_copy_lut)}}));
}

TEST_F(InstallCopy, ASourceThatIsALinkIsRefused) {
  fs::create_symlink(source(), dir / "Downloads/link.cube");
  // With and without a digest, because the source is opened before that choice and the refusal
  // must not depend on it.
  for (const std::string& digest : {sha, std::string()}) {
    SCOPED_TRACE(digest);
    InstallOrder o = order();
    o.source = dir / "Downloads/link.cube";
    o.sha256 = digest;
    const auto refused = install_copy(o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Could not copy it: Too many levels of symbolic links (os error 40)");
  }
  // The folder exists and is empty: it is made before the source is opened, and the partial file
  // comes after.
  EXPECT_EQ(test::folder_tree(folder()), (std::map<std::string, std::string>{}));
}

TEST_F(InstallCopy, AFolderThatCantBeMadeIsSaid) {
  // With a file at "LUT", the first look at the destination fails with ENOTDIR, which counts as a
  // free name, so the error comes from making the folder.
  test::put_file(dir / "LUT", "a file where the folder goes");
  const auto refused = install_copy(order());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Could not create " + folder().string() + ": Not a directory (os error 20)");
}

TEST_F(InstallCopy, AFullDriveFailsTheCopyAndLeavesNoPartialFile) {
  // 64 KiB of room for a file of 256 KiB. The source stays outside the small drive, so it is the
  // copy that runs out of space.
  test::SmallDrive drive(dir / "small", 64 * 1024);
  if (!drive.mounted()) GTEST_SKIP() << drive.why();
  const std::string big(256 * 1024, 'x');
  test::write_file(source(), big);
  InstallOrder o = order();
  o.folder = drive.path() / "Montaro";
  // The digest matches the big file, so the missing space is the one reason left to fail.
  o.sha256 = engine::blobs::sha256_hex(big);
  const auto failed = install_copy(o);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not copy it: No space left on device (os error 28)");
  EXPECT_EQ(test::folder_tree(o.folder), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace montaro::assets::artifacts
