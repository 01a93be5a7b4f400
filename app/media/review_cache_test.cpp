// The review cache on disk: its size and its deletion, neither ever going through a link.

#include "app/media/review_cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/media/testing/stuck_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::review_cache_tests {
namespace {

namespace fs = std::filesystem;

TEST(ReviewCache, EachClipHasAFolderUnderReview) {
  EXPECT_EQ(review_cache_root("/data"), fs::path("/data/review"));
}

TEST(FolderSize, CountsFilesAtEveryDepthButNoLinks) {
  test::TempDir dir;
  const fs::path root = dir / "review";
  // A root that doesn't exist can't be listed and simply counts 0.
  EXPECT_EQ(folder_size(root), 0u) << "no root";
  test::put_file(root / "p1" / "picture.mp4", std::string(1000, 'x'));
  test::put_file(root / "p1" / "ready.json", "{}");
  test::put_file(root / "p2" / "deeper" / "still" / "track1.m4a", std::string(300, 'x'));
  fs::create_directories(root / "empty");
  test::put_file(root / "stray", "abc");
  test::put_file(dir / "outside" / "big.bin", std::string(50'000, 'x'));
  // The links lead to a folder, to a file and back to the root. Following either of the first two
  // would add 50,000 bytes; following the third would count the tree again inside itself.
  fs::create_symlink(dir / "outside", root / "p3");
  fs::create_symlink(dir / "outside" / "big.bin", root / "p1" / "track2.m4a");
  fs::create_symlink(root, root / "p2" / "loop");
  // In order: "picture.mp4", "ready.json", the deep "track1.m4a" and "stray", 1305 bytes in all.
  // The empty folder adds nothing.
  EXPECT_EQ(folder_size(root), 1000u + 2u + 300u + 3u);
  EXPECT_EQ(folder_size(root / "p2"), 300u);
  EXPECT_EQ(folder_size(root / "stray"), 0u) << "a file is no folder to list";
}

TEST(DeleteReviewCache, RemovesTheRootAndNothingALinkPointsTo) {
  test::TempDir dir;
  const fs::path root = dir / "review";
  EXPECT_TRUE(delete_review_cache(root)) << "nothing to do";
  test::put_file(root / "p1" / "picture.mp4", "x");
  test::put_file(root / "p2" / "deeper" / "track1.m4a", "x");
  test::put_file(dir / "outside" / "keep.txt", "keep");
  // One link to a folder and one to a file: both must go while "keep.txt" behind them stays.
  fs::create_symlink(dir / "outside", root / "p3");
  fs::create_symlink(dir / "outside" / "keep.txt", root / "p1" / "peaks1.bin");
  const auto deleted = delete_review_cache(root);
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  // `symlink_status` also sees a link whose target is gone, which a plain `exists` would report as
  // missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::read_file(dir / "outside" / "keep.txt"), "keep");

  // A root that is itself a link goes as a link.
  fs::create_symlink(dir / "outside", root);
  ASSERT_TRUE(delete_review_cache(root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::read_file(dir / "outside" / "keep.txt"), "keep");
}

TEST(DeleteReviewCache, SaysWhyWhenAFileStays) {
  test::TempDir dir;
  const fs::path root = dir / "review";
  test::put_file(root / "p1" / "picture.mp4", "x");
  test::put_file(root / "p2" / "track1.m4a", "x");
  test::put_file(root / "p2" / "ready.json", "{}");
  std::string text;
  {
    // The file can't be deleted while `stuck` lives. The inner scope ends its hold, and the second
    // deletion below depends on that.
    const testing::StuckFile stuck(root / "p1" / "picture.mp4");
    const auto deleted = delete_review_cache(root);
    ASSERT_FALSE(deleted);
    text = deleted.error().full_text();
    EXPECT_TRUE(fs::exists(root / "p1" / "picture.mp4"));
  }
  // The system may give either reason for the refusal, so both texts are accepted.
  EXPECT_TRUE(text == "Montaro couldn't delete them (Operation not permitted). Is the review window playing one?" ||
              text == "Montaro couldn't delete them (Permission denied). Is the review window playing one?")
      << text;
  // One file that stays in "p1" must not keep the other clips' folders from going.
  EXPECT_FALSE(fs::exists(root / "p2")) << "what could go is gone";
  EXPECT_TRUE(delete_review_cache(root));
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace montaro::media::review_cache_tests
