/*
 * Covers the two halves of clip lookup separately. Matching is tested on maps and places built in
 * memory, while reading goes through real Project.db files written by the fixture into a temporary
 * folder. The reading test changes one database as it goes, so its steps depend on their order.
 */
#include "app/checkout/project_clips.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/resolve/testing/project_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout::project_clips_tests {
namespace {

namespace fs = std::filesystem;

// Builds a place with just the fields the matcher reads: id, folder and catalog paths. A folder of
// nullopt stands for a share that has none on this PC.
resolve_files::SharePlace place(std::string doc_id, std::optional<std::string> folder,
                                std::vector<std::string> listed) {
  resolve_files::SharePlace p;
  p.doc_id = std::move(doc_id);
  p.folder = std::move(folder);
  for (std::string& path : listed) {
    shares::CatalogItem item;
    item.path = std::move(path);
    p.announcement.catalog.push_back(std::move(item));
  }
  return p;
}

TEST(ProjectClips, EachClipIsTheFirstListedFileOfAPlaceThatHoldsIt) {
  const std::map<std::string, std::string> paths = {
      {"a", "/media/day1/A001.mov"},      // listed by the second place only
      {"b", "/media/day1/b002.MOV"},      // listed in other letters
      {"c", "/elsewhere/C.mov"},          // in no shared folder
      {"d", "/media/day1/../../secret"},  // leaves every folder
      {"e", "/media/day1/sub/E.mov"},
  };
  // The places overlap, so order matters. Clip "a" lies in both "/media/day1" and "/media" but is
  // listed only by the latter; the first place lists A001.mov too, yet has no folder to hold it.
  // Listing "secret" under "/media" checks that "d" isn't matched through its ".." parts.
  const std::vector<resolve_files::SharePlace> places = {
      place("share:1:0", std::nullopt, {"A001.mov"}),  // not on this PC
      place("share:1:1", "/media/day1", {"B002.mov", "sub/E.mov"}),
      place("share:1:2", "/media", {"day1/A001.mov", "secret"}),
  };
  const std::vector<ProjectClip> clips = match_project_clips(paths, places);
  // An ASSERT because the lines below index the vector. Results follow the map's key order, so
  // "a", "b" and "e" land at 0, 1 and 2.
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].media_id, "a");
  EXPECT_EQ(clips[0].share_doc_id, "share:1:2");
  EXPECT_EQ(clips[0].share_path, "day1/A001.mov");
  EXPECT_EQ(clips[1].media_id, "b");
  EXPECT_EQ(clips[1].share_doc_id, "share:1:1");
  EXPECT_EQ(clips[1].share_path, "B002.mov");
  EXPECT_EQ(clips[1].local_path, "/media/day1/b002.MOV");
  EXPECT_EQ(clips[2].media_id, "e");
  EXPECT_EQ(clips[2].share_path, "sub/E.mov");
}

TEST(ProjectClips, AProjectWithoutAMediaPoolHasNoClipsAndAnUnreadableRecordFailsAll) {
  test::TempDir dir;
  resolve::testing::ProjectFixture readers;  // no Sm2MpMedia table
  // There is a video record here, so the empty result comes from the absent media pool and not
  // from a lack of clips.
  readers.video = {{std::string("/media"), std::string("A.mov")}};
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "pool");
  ASSERT_TRUE(resolve::testing::write_project_db(dir / "plain" / "Project.db", readers));
  auto none = project_clip_paths(dir / "plain");
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_TRUE(none->empty());

  resolve::testing::ProjectFixture writers;
  writers.layout = resolve::testing::FixtureLayout::writers;
  writers.media_pool = {"m1", "m2"};
  writers.video = {{std::string("/media"), std::string("A.mov")},
                   {std::string("/media"), std::nullopt}};
  writers.audio = {{std::string("/sound"), std::string("A.wav")}};
  const fs::path db = dir / "pool" / "Project.db";
  ASSERT_TRUE(resolve::testing::write_project_db(db, writers));
  // The query joins on Sm2MpMedia_id, which these statements add to both info tables. Afterwards
  // "m1" has a picture and a sound record, and "m2" only the picture record without a file name.
  ASSERT_TRUE(
      resolve::testing::change_project_db(db,
                                          "ALTER TABLE BtVideoInfo ADD COLUMN Sm2MpMedia_id TEXT;"
                                          "ALTER TABLE BtAudioInfo ADD COLUMN Sm2MpMedia_id TEXT;"
                                          "UPDATE BtVideoInfo SET Sm2MpMedia_id = CASE "
                                          "BtVideoInfo_id WHEN 'c0' THEN 'm1' ELSE 'm2' END;"
                                          "UPDATE BtAudioInfo SET Sm2MpMedia_id = 'm1';"));
  auto paths = project_clip_paths(dir / "pool");
  ASSERT_TRUE(paths) << paths.error().full_text();
  // The picture's record wins over the sound's; a record without a file name names no clip.
  EXPECT_EQ(*paths, (std::map<std::string, std::string>{{"m1", "/media/A.mov"}}));

  // Only the sound's record is spoiled. Its clip "m1" already has a path from the picture, but the
  // record is parsed before the map is consulted, so the call fails all the same.
  ASSERT_TRUE(
      resolve::testing::change_project_db(db, "UPDATE BtAudioInfo SET Clip = x'00000002000000'"));
  EXPECT_FALSE(project_clip_paths(dir / "pool"));
}

}  // namespace
}  // namespace montaro::checkout::project_clips_tests
