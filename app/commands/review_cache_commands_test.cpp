/*
 * Drives the two review cache commands through a command core of its own and compares their JSON
 * replies with what is on disk. Each test lays files under the data folder's "review" folder, the
 * one the handlers work on. The clip statuses live in a map the process shares, so a test sets
 * them there directly and the command sees them. A refusal because of a working clip comes before
 * anything is deleted, while a file that can't be removed is reported after other folders may be
 * gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/media/prepare_status_map.hpp"
#include "app/media/testing/stuck_file.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

TEST(ReviewCacheCommands, WithoutACacheTheSizeIs0AndClearingDoesNothing) {
  test::CommandCore core(std::nullopt);
  const test::Answer size = core.call("review_cache_info");
  ASSERT_TRUE(size.ok) << size.json;
  EXPECT_EQ(size.json, "0");
  const test::Answer cleared = core.call("review_clear_cache");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(cleared.json, "null");
}

TEST(ReviewCacheCommands, CountTheClipFoldersAndEmptyThemUnlessAJobWorks) {
  test::CommandCore core(std::nullopt);
  const fs::path root = core.t.state->data_folder() / "review";
  // The sizes add up across clip folders and nested folders: 4096 + 2 for "{}" + 10 = 4108.
  test::put_file(root / "p1" / "picture.mp4", std::string(4096, 'x'));
  test::put_file(root / "p1" / "ready.json", "{}");
  test::put_file(root / "p2" / "thumbs" / "thumbs-001.jpg", std::string(10, 'x'));
  const test::Answer size = core.call("review_cache_info");
  ASSERT_TRUE(size.ok) << size.json;
  EXPECT_EQ(size.json, "4108");

  media::PrepareStatusMap& map = media::prepare_status_map();
  map.replace("p1", media::status_of("working", 40));
  map.replace("p2", media::waiting_status());
  const test::Answer refused = core.call("review_clear_cache");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("A clip is being prepared. Try again when it's done.")");
  EXPECT_EQ(core.call("review_cache_info").json, "4108") << "nothing deleted";
  ASSERT_TRUE(map.lookup("p1"));
  EXPECT_EQ(map.lookup("p1")->percent, 40u) << "the statuses stay too";
  EXPECT_TRUE(map.lookup("p2"));

  // Only "working" refuses: a waiting clip is forgotten with the files.
  map.replace("p1", media::status_of("failed"));

  const test::Answer cleared = core.call("review_clear_cache");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(cleared.json, "null");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(core.call("review_cache_info").json, "0");
  EXPECT_FALSE(map.lookup("p1"));
  EXPECT_FALSE(map.lookup("p2"));
}

TEST(ReviewCacheCommands, ClearingSaysWhatKeptAFile) {
  test::CommandCore core(std::nullopt);
  const fs::path root = core.t.state->data_folder() / "review";
  test::put_file(root / "p1" / "track1.m4a", "x");
  test::put_file(root / "p2" / "track1.m4a", "x");
  {
    const media::testing::StuckFile stuck(root / "p1" / "track1.m4a");
    const test::Answer refused = core.call("review_clear_cache");
    EXPECT_FALSE(refused.ok);
    // Just the two ends of the message are compared, as the reason between the parentheses is left
    // open.
    EXPECT_TRUE(refused.json.starts_with(R"("Montaro couldn't delete them ()")) << refused.json;
    EXPECT_TRUE(refused.json.ends_with(R"(). Is the review window playing one?")")) << refused.json;
    // A failed clearing isn't undone: the other clip's folder is gone although the command
    // answered with an error.
    EXPECT_FALSE(fs::exists(root / "p2"));
  }
  EXPECT_TRUE(core.call("review_clear_cache").ok);
}

}  // namespace
}  // namespace montaro::commands
