/*
 * Runs the thumbnail stage on real media made with ffmpeg and checks what it leaves behind: the
 * PNGs in the share's folder and in the cache, the registrations, the ticket and the remembered
 * failures. publish() first publishes the share's own folder to get true BLAKE3 hashes, then hands
 * these entries to stage(), which waits for publish_share_thumbs. Expected PNG names are worked
 * out from the hashes kept in `last`, so a test has to publish before it asks for one. A restart
 * is played by clearing the thumbnail state while the disk and the engine stay as they are.
 */
#include "app/shares/thumbnails.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "app/core/app.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/thumb_folders.hpp"
#include "engine/publish.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the engine's registry and keeps the keys only; the two hash sets are ignored.
// Counting per key lets a test tell the thumbnails' "t7" from whatever else the engine registers.
class CountingRegistry : public engine::ShareRegistry {
 public:
  void register_share(std::string_view key, std::set<engine::blobs::Hash>,
                      std::set<engine::blobs::Hash>) override {
    ++published[std::string(key)];
  }
  void unregister_share(std::string_view key) override { forgotten.insert(std::string(key)); }
  std::map<std::string, int> published;
  std::set<std::string> forgotten;
};

// With the error code, a folder that can't be opened gives no entries instead of an exception, so
// a missing folder and an empty one both answer an empty set. Only the top level is listed,
// subfolders by their own name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// Members are destroyed in reverse order, and the tests lean on that: the engine goes before the
// registry it was given, and the application before its runtime. `t` has to come before the three
// paths, which are built from its folder.
class ThumbStage : public ::testing::Test {
 protected:
  static constexpr std::int64_t share_id = 7;

  void SetUp() override {
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need the ffmpeg program";
    app.install_state(t.state);
    auto store = engine::blobs::BlobStore::open(t.dir / "node-store");
    ASSERT_TRUE(store.ok());
    // A fresh application state per test: its thumbnail state starts empty, as in a new process.
    engine = std::make_unique<engine::TransferEngine>(engine::blobs::NodeKey::generate(),
                                                      std::move(*store));
    // Set before the first publish, so the counts start from nothing and miss no registration.
    engine->set_registry(&registry);
    fs::create_directories(share);
  }

  // Publishes the share's folder for its real hashes, then runs the thumbnail stage on them.
  bool publish() {
    // The last snapshot goes back in as the previous one, as it would between two rounds of one
    // run. Nothing is kept in `last` when the publish fails.
    auto snapshot = engine::publish_collection(0ns, std::nullopt, *engine, "7", share, std::nullopt, last);
    EXPECT_TRUE(snapshot.ok());
    if (!snapshot) return false;
    last = *snapshot;
    return stage(last->files);
  }
  // Separate from publish() so that a test can pass entries that no longer match the files on
  // disk. get() blocks the test's thread while the runtime works, and throws again whatever the
  // coroutine threw.
  bool stage(std::vector<engine::blobs::FileEntry> files) {
    auto done = asio::co_spawn(
        runtime::io_context(runtime),
        publish_share_thumbs(app, *engine, share_id, share.string(), std::move(files)),
        asio::use_future);
    return done.get();
  }
  // Reads `last`, which must be set. ADD_FAILURE is used because an ASSERT can't stand in a
  // function that returns a value; the test then goes on with an empty hash, already failed.
  std::string blake3_of(const std::string& path) const {
    for (const auto& f : last->files) {
      if (f.path == path) return f.blake3;
    }
    ADD_FAILURE() << path << " was not published";
    return {};
  }
  std::string png_of(const std::string& path) const { return thumb_name(blake3_of(path)); }
  // The lookup adds a zero for a key that was never registered, so "nothing published" reads as 0;
  // this is why the method isn't const.
  int thumb_publishes() { return registry.published["t7"]; }
  // The set is copied while the temporary lock still lives, so the caller compares its own copy.
  std::set<std::string> failed() { return detail::thumb_state(*t.state).lock()->failed_thumbs; }

  test::FakeShell shell;
  runtime::Runtime runtime{2};
  core::App app{shell, runtime};
  test::TestState t;
  CountingRegistry registry;
  std::unique_ptr<engine::TransferEngine> engine;
  fs::path share = t.dir / "Shared";
  fs::path thumbs = thumbs_folder(t.dir.path(), share_id);
  fs::path cache = thumb_cache_folder(t.dir.path());
  std::optional<engine::blobs::Snapshot> last;
};

TEST_F(ThumbStage, MakesOnePngPerVideoInBothFoldersAndPublishesThemOnce) {
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  // The upper-case extension and the subfolder are part of the test. Each video also has its own
  // picture pattern or size, so that the three contents, and with them the PNG names, differ.
  ASSERT_TRUE(test::make_video(share / "Clips/b.MOV", 320, 180, "mpeg4", "testsrc2"));
  ASSERT_TRUE(test::make_video(share / "Clips/c.mkv", 160, 120, "mpeg4", "smptebars"));
  test::write_file(share / "notes.txt", "notes");
  test::write_file(share / "Clips/script.pdf", "%PDF-1.4");

  EXPECT_TRUE(publish());
  const std::set<std::string> pngs = {png_of("a.mp4"), png_of("Clips/b.MOV"), png_of("Clips/c.mkv")};
  // Equal hashes would fall together in the set; without this check the two comparisons below
  // could pass with fewer than three thumbnails.
  ASSERT_EQ(pngs.size(), 3u);
  EXPECT_EQ(names_in(thumbs), pngs);
  EXPECT_EQ(names_in(cache), pngs);
  EXPECT_EQ(thumb_publishes(), 1);
  const auto ticket = thumbs_ticket_for(*t.state, *engine, share_id);
  EXPECT_EQ(ticket.rfind("blob", 0), 0u);
  EXPECT_GT(ticket.size(), 60u);

  // Unchanged: no job, nothing removed, nothing published.
  const auto made_at = fs::last_write_time(thumbs / png_of("a.mp4"));
  EXPECT_FALSE(publish());
  // The names alone would also match if the PNG had been made again under the same name; the
  // unchanged write time shows that it was left alone.
  EXPECT_EQ(fs::last_write_time(thumbs / png_of("a.mp4")), made_at);
  EXPECT_EQ(names_in(thumbs), pngs);
  EXPECT_EQ(thumb_publishes(), 1);
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), ticket);

  // One video deleted: its PNG leaves the share's folder (not the cache) and the root changes.
  const auto gone = png_of("Clips/b.MOV");
  fs::remove(share / "Clips/b.MOV");
  EXPECT_TRUE(publish());
  EXPECT_EQ(names_in(thumbs), (std::set<std::string>{png_of("a.mp4"), png_of("Clips/c.mkv")}));
  EXPECT_TRUE(fs::exists(cache / gone));
  // One registration for the three PNGs, none for the unchanged round, one for the two that are
  // left: 2 in all.
  EXPECT_EQ(thumb_publishes(), 2);
  EXPECT_NE(thumbs_ticket_for(*t.state, *engine, share_id), ticket);
}

// The hash of the text content is the key to all of this: it names the PNG that must not appear,
// and it is what the state remembers as failed.
TEST_F(ThumbStage, AVideoThatCannotBeThumbnailedIsRememberedAndSkippedUntilARestart) {
  ASSERT_TRUE(test::make_video(share / "good.mp4", 320, 240));
  test::write_file(share / "broken.mp4", "not a video at all");
  EXPECT_TRUE(publish());
  const auto broken = blake3_of("broken.mp4");
  const auto broken_entries = last->files;
  EXPECT_EQ(names_in(thumbs), std::set<std::string>{png_of("good.mp4")});
  EXPECT_EQ(failed(), std::set<std::string>{broken});

  // Now decodable but described as before: a failed hash is not tried again in this run.
  ASSERT_TRUE(test::make_video(share / "broken.mp4", 64, 64, "mpeg4", "smptebars"));
  EXPECT_FALSE(stage(broken_entries));
  EXPECT_FALSE(fs::exists(thumbs / thumb_name(broken)));
  EXPECT_EQ(thumb_publishes(), 1);

  // After a restart it is tried once more.
  detail::restart_thumb_state(*t.state);
  // The retry decodes the file now on disk but names the PNG after the hash in the entry, so the
  // old name appears, and the failure is no longer listed.
  EXPECT_TRUE(stage(broken_entries));
  EXPECT_TRUE(fs::exists(thumbs / thumb_name(broken)));
  EXPECT_TRUE(failed().empty());
}

// Shows that publishing and reporting a change are two things: the clean-up causes a second
// registration, yet the result is false because the root came out the same.
TEST_F(ThumbStage, StrayEntriesOfTheThumbnailFolderAreRemoved) {
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  EXPECT_TRUE(publish());
  const auto ticket = thumbs_ticket_for(*t.state, *engine, share_id);
  test::write_file(thumbs / "stray.png", "dropped in");
  fs::create_directories(thumbs / "sub");
  test::write_file(thumbs / "sub" / "deeper.png", "would be published");

  // Removed, and the folder published again; its content is as before, so the root is too.
  EXPECT_FALSE(publish());
  EXPECT_EQ(names_in(thumbs), std::set<std::string>{png_of("a.mp4")});
  EXPECT_EQ(thumb_publishes(), 2);
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), ticket);
}

// The PNGs survive on disk, but the ticket is held in memory: until the stage has run again there
// is none to give. The count goes to 2 although the content is the same.
TEST_F(ThumbStage, TheFirstPublishAfterARestartPublishesAgainAndReportsAChange) {
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  EXPECT_TRUE(publish());
  const auto ticket = thumbs_ticket_for(*t.state, *engine, share_id);

  detail::restart_thumb_state(*t.state);
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), "");
  EXPECT_TRUE(publish());  // the same root as before the restart, still a change
  EXPECT_EQ(thumb_publishes(), 2);
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), ticket);
}

// Two rounds, because a first round without a remembered root counts as a change elsewhere; here
// neither may register anything.
TEST_F(ThumbStage, PublishesNothingForAShareWithoutPicturesOrVideos) {
  test::write_file(share / "song.wav", "RIFF");
  test::write_file(share / "notes.txt", "notes");
  EXPECT_FALSE(publish());
  EXPECT_FALSE(publish());
  EXPECT_EQ(thumb_publishes(), 0);
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), "");
  EXPECT_TRUE(names_in(thumbs).empty());
}

// Unlike a share that never had pictures, one that loses its last must publish the empty
// collection, or the old one would stay on offer.
TEST_F(ThumbStage, LastPictureGoneLeavesAnEmptyCollection) {
  ASSERT_TRUE(test::make_media("-f lavfi -i testsrc=size=400x300 -frames:v 1", share / "a.jpg"));
  fs::copy_file(share / "a.jpg", share / "copy of a.jpg");  // one content, one thumbnail
  EXPECT_TRUE(publish());
  EXPECT_EQ(names_in(thumbs), std::set<std::string>{png_of("a.jpg")});

  fs::remove(share / "a.jpg");
  fs::remove(share / "copy of a.jpg");
  EXPECT_TRUE(publish());
  EXPECT_TRUE(names_in(thumbs).empty());
  EXPECT_EQ(thumb_publishes(), 2);
  // The emptied collection is published, but offers nothing for other PCs to fetch.
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), "");
}

// The result of publish() is left unchecked on purpose: what counts here is that no ticket is
// given when no PNG was made.
TEST_F(ThumbStage, ACollectionOfOnlyFailedThumbnailsOffersNoTicket) {
  test::write_file(share / "broken.mp4", "not a video at all");
  publish();
  EXPECT_TRUE(names_in(thumbs).empty());
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), "");
}

TEST_F(ThumbStage, AThumbnailTheCacheCannotTakeStillCountsAsMade) {
  fs::create_directories(t.dir.path());
  // A plain file at the cache's path keeps the folder from being created there, so storing in the
  // cache fails while the share's own folder still works.
  test::write_file(cache, "a file where the cache folder belongs");
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  EXPECT_TRUE(publish());
  EXPECT_TRUE(fs::exists(thumbs / png_of("a.mp4")));
  EXPECT_TRUE(failed().empty());
}

TEST_F(ThumbStage, ForgettingStopsOfferingAndDeletesTheFolderButNotTheCache) {
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  EXPECT_TRUE(publish());
  // Called straight from the test's thread: it blocks, and no coroutine is waiting here.
  forget_share_thumbs(app, *engine, share_id);
  EXPECT_FALSE(fs::exists(thumbs));
  EXPECT_EQ(thumbs_ticket_for(*t.state, *engine, share_id), "");
  EXPECT_TRUE(registry.forgotten.contains("t7"));
  EXPECT_TRUE(fs::exists(cache / png_of("a.mp4")));
}

// Two application cores in one process: each with its engine and its own thumbnail state.
TEST_F(ThumbStage, EachEngineKeepsItsOwnThumbnailState) {
  ASSERT_TRUE(test::make_video(share / "a.mp4", 320, 240));
  EXPECT_TRUE(publish());
  test::TestState other_core;
  auto store = engine::blobs::BlobStore::open(other_core.dir / "other-store");
  ASSERT_TRUE(store.ok());
  engine::TransferEngine other(engine::blobs::NodeKey::generate(), std::move(*store));
  // The same share id 7 is asked of both, so an answer taken from state shared across the process
  // would show up here as a ticket.
  EXPECT_EQ(thumbs_ticket_for(*other_core.state, other, share_id), "");
  EXPECT_NE(thumbs_ticket_for(*t.state, *engine, share_id), "");
}

}  // namespace
}  // namespace montaro::shares
