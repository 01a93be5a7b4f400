/*
 * Runs the deletion and the folder tidying on real files below a temporary folder, one situation
 * at a time. A deletion test writes a file, builds an item whose digest comes from a given text,
 * and compares the returned counts and what is left on disk. Passing a text other than the one
 * written stands for a file edited since the check. The tidying tests build folder trees and look
 * at which folders survive, with and without a stop folder.
 */
#include "app/storage/offload_delete.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

// Members are public because the case lambdas reach them through an OffloadDeleteTest reference,
// which protected access would not allow from a derived test class.
class OffloadDeleteTest : public ::testing::Test {
 public:
  fs::path put(const std::string& rel, const std::string& content) {
    test::put_file(place / rel, content);
    return place / rel;
  }
  // The digest and size come from `content`, not from the disk, so the file may be missing or
  // differ. `local` ends in `rel`, as the deletion requires to find the item's folder.
  DeleteItem item(const std::string& rel, const std::string& content) {
    return {place / rel, engine::blobs::sha256_hex(content), rel, content.size()};
  }

  test::TempDir tmp;
  // Links in the temporary path are resolved first, so the links on the way to a file are those a
  // test made. `tmp` must stay declared above, since members are initialised in that order.
  const fs::path root = fs::canonical(tmp.path());
  const fs::path place = root / "downloads" / "Film" / "Footage";
};

TEST_F(OffloadDeleteTest, UnchangedFilesGoAndTheRestIsNamedInChanged) {
  struct Case {
    const char* name;
    std::function<DeleteItem(OffloadDeleteTest&)> arrange;
    bool deleted;
  };
  const Case cases[] = {
      {"unchanged",
       [](OffloadDeleteTest& t) {
         t.put("a.mov", "frames");
         return t.item("a.mov", "frames");
       },
       true},
      {"digest given in upper case",
       [](OffloadDeleteTest& t) {
         t.put("sub/b.wav", "sound");
         DeleteItem i = t.item("sub/b.wav", "sound");
         for (char& c : i.sha256)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return i;
       },
       true},
      {"edited after the check",
       [](OffloadDeleteTest& t) {
         t.put("c.mov", "edited");
         return t.item("c.mov", "original");
       },
       false},
      {"gone", [](OffloadDeleteTest& t) { return t.item("missing.mov", "x"); }, false},
      {"a digest of another length",
       [](OffloadDeleteTest& t) {
         t.put("d.mov", "frames");
         DeleteItem i = t.item("d.mov", "frames");
         // 66 digits against 64: the first 64 agree, so this fails if the comparison ignores
         // length.
         i.sha256 += "00";
         return i;
       },
       false},
      {"replaced by a link to a file with that content",
       [](OffloadDeleteTest& t) {
         // The target has the wanted content, so hashing through the link would match; the open
         // has to refuse the link itself.
         test::put_file(t.root / "elsewhere/e.mov", "frames");
         fs::create_directories(t.place);
         fs::create_symlink(t.root / "elsewhere/e.mov", t.place / "e.mov");
         return t.item("e.mov", "frames");
       },
       false},
      {"a folder on the way replaced by a link",
       [](OffloadDeleteTest& t) {
         test::put_file(t.root / "elsewhere/deep/f.mov", "frames");
         fs::create_directories(t.place);
         // O_NOFOLLOW on the file covers just the last part of a path, so a linked folder has to
         // be caught while walking down to it.
         fs::create_directory_symlink(t.root / "elsewhere/deep", t.place / "deep");
         return t.item("deep/f.mov", "frames");
       },
       false},
      {"a folder where the file was",
       [](OffloadDeleteTest& t) {
         // A folder can be opened for reading, so it is the regular-file check after the open that
         // keeps this one.
         fs::create_directories(t.place / "g.mov");
         return t.item("g.mov", "");
       },
       false},
      {"a path that is not the end of the file's place",
       [](OffloadDeleteTest& t) {
         t.put("h.mov", "frames");
         DeleteItem i = t.item("h.mov", "frames");
         // Parts are compared from the end: "h.mov" matches, then "Footage" is met where "other"
         // is expected, and the item is kept without touching the file.
         i.path = "other/h.mov";
         return i;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root, so leftovers of an earlier one can't decide it.
    fs::remove_all(root);
    fs::create_directories(root);
    DeleteItem i = c.arrange(*this);
    // Copied out now because the item is moved into the list below.
    const fs::path local = i.local;
    const std::string path = i.path;
    const std::uint64_t size = i.size;
    std::vector<DeleteItem> items;
    items.push_back(std::move(i));
    const OffloadCounts counts = delete_if_unchanged(std::move(items));
    if (c.deleted) {
      EXPECT_EQ(counts, (OffloadCounts{1, size, {}}));
      std::error_code ec;
      // symlink_status doesn't follow links, so even a dangling link left in the file's place
      // would count as present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(local, ec)));
    } else {
      EXPECT_EQ(counts, (OffloadCounts{0, 0, {path}}));
    }
  }
}

TEST_F(OffloadDeleteTest, LinkTargetsStayAndCountsFollowItemOrder) {
  test::put_file(root / "elsewhere/e.mov", "frames");
  put("1.mov", "one");
  fs::create_symlink(root / "elsewhere/e.mov", place / "2.mov");
  put("3.mov", "three");
  std::vector<DeleteItem> items{item("1.mov", "one"), item("2.mov", "frames"),
                                item("3.mov", "three"), item("4.mov", "four")};
  // The two deleted files give 3 + 5 = 8 bytes; the link and the missing file add nothing and are
  // named in item order.
  EXPECT_EQ(delete_if_unchanged(std::move(items)), (OffloadCounts{2, 8, {"2.mov", "4.mov"}}));
  EXPECT_EQ(test::read_file(root / "elsewhere/e.mov"), "frames");
  EXPECT_TRUE(fs::is_symlink(place / "2.mov"));
}

TEST_F(OffloadDeleteTest, AFileAnotherProcessHoldsOpenIsKeptAsInUse) {
  const fs::path file = put("open.mov", "frames");
  {
    // The hold ends with this block. The same item is then deleted, which shows that the open
    // handle alone kept it; the second call looks at the open files afresh.
    test::HeldOpen held(file);
    std::vector<DeleteItem> items{item("open.mov", "frames")};
    EXPECT_EQ(delete_if_unchanged(std::move(items)), (OffloadCounts{0, 0, {"open.mov"}}));
    EXPECT_TRUE(fs::exists(file));
  }
  std::vector<DeleteItem> items{item("open.mov", "frames")};
  EXPECT_EQ(delete_if_unchanged(std::move(items)).files, 1u);
}

TEST_F(OffloadDeleteTest, TidyingRemovesEmptyFoldersDeepestFirstAndNeverFollowsLinks) {
  // c, b and a each become empty only once the folder below is gone, so this chain needs the
  // deepest-first order.
  fs::create_directories(place / "a/b/c");
  fs::create_directories(place / "kept/empty");
  put("kept/file.txt", "x");
  fs::create_directories(root / "elsewhere/empty inside");
  // The walk sees a link here, not a folder, so the empty folder behind it must survive.
  fs::create_directory_symlink(root / "elsewhere", place / "link");
  tidy_offloaded_folders(place, std::nullopt);
  EXPECT_FALSE(fs::exists(place / "a"));
  EXPECT_FALSE(fs::exists(place / "kept/empty"));
  EXPECT_TRUE(fs::exists(place / "kept/file.txt"));
  EXPECT_TRUE(fs::is_symlink(place / "link"));
  EXPECT_TRUE(fs::is_directory(root / "elsewhere/empty inside"));
}

TEST_F(OffloadDeleteTest, TheClimbStopsInsideTheStopFolder) {
  struct Case {
    const char* name;
    std::optional<fs::path> stop;
    bool downloads_stays, film_stays;
  };
  // Film is removed only when it lies inside the stop folder: with the stop at downloads it goes
  // and the climb ends there. A stop at Film itself, no stop, or a stop elsewhere leaves both
  // parents.
  const Case cases[] = {
      {"stop at the downloads root", root / "downloads", true, false},
      {"stop at the workspace folder", root / "downloads" / "Film", true, true},
      {"no stop folder", std::nullopt, true, true},
      {"the place outside the stop folder", root / "other", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(place / "empty");
    fs::create_directories(root / "other");
    tidy_offloaded_folders(place, c.stop);
    EXPECT_FALSE(fs::exists(place));
    EXPECT_EQ(fs::exists(root / "downloads"), c.downloads_stays);
    EXPECT_EQ(fs::exists(root / "downloads" / "Film"), c.film_stays);
  }
}

TEST_F(OffloadDeleteTest, APlaceThatStillHoldsAFileStaysAndSoDoItsParents) {
  put("kept.txt", "x");
  // The place isn't empty, so its own removal fails and the climb never begins.
  tidy_offloaded_folders(place, root / "downloads");
  EXPECT_TRUE(fs::exists(place / "kept.txt"));
}

TEST_F(OffloadDeleteTest, TheTaskDeletesThenTidiesEachRootOnce) {
  put("a/1.mov", "one");
  put("b/2.mov", "two");
  std::vector<DeleteItem> items{item("a/1.mov", "one"), item("b/2.mov", "two")};
  // The doubled root is tidied once. The missing root counts as already gone, but its parent lies
  // outside the stop folder, so nothing above it is removed.
  const OffloadCounts counts =
      offload_delete_task(std::move(items), {place, place, root / "missing"}, root / "downloads");
  EXPECT_EQ(counts, (OffloadCounts{2, 6, {}}));
  EXPECT_FALSE(fs::exists(root / "downloads" / "Film"));
  EXPECT_TRUE(fs::exists(root / "downloads"));
}

TEST(OffloadCountsJson, KeysInOrder) {
  // The key order follows the field order in json_record.
  EXPECT_EQ(json::to_json(OffloadCounts{2, 30, {"a/b.mov"}}),
            R"({"files":2,"bytes":30,"changed":["a/b.mov"]})");
}

}  // namespace
}  // namespace montaro::storage
