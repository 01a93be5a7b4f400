/*
 * Checks the clip and stream run statements against a real database file in a temporary directory.
 * Rows are written through the functions under test, or by plain SQL for stream runs, and then
 * loaded and compared as whole structs, so an unexpected change in any field shows up.
 */
#include "app/twitch/twitch_clips.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/key_store.hpp"
#include "app/core/secrets.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::twitch {
namespace {

class ClipRows : public ::testing::Test {
 protected:
  ClipRows()
      : db{core::open_database(dir.path() / "montaro.db").value(),
           std::make_shared<core::SecretProtector>(
               std::make_unique<core::FileKeyStore>(dir.path() / "key"))} {}

  // A clip as a check would deliver it, with the placement, reason and chosen note left empty.
  static TwitchClip seen(std::string id, std::int64_t created, std::string title,
                         std::optional<std::int64_t> vod_offset) {
    TwitchClip clip;
    clip.id = std::move(id);
    clip.title = std::move(title);
    clip.creator = "viewer";
    clip.url = "https://clips.example/" + clip.id;
    clip.duration_ms = 30'000;
    clip.created_ms = created;
    clip.vod_offset = vod_offset;
    return clip;
  }

  // Declared before the database, which opens a file inside it; members are destroyed in reverse,
  // so the database closes before the directory goes.
  test::TempDir dir;
  core::Database db;
};

TEST_F(ClipRows, ASecondSightingChangesOnlyTheTitleAndANewVodOffset) {
  // The later clip is stored first, so the order of the result must come from created_ms.
  ASSERT_TRUE(upsert_twitch_clip(db, seen("b", 200, "Second", std::nullopt)));
  ASSERT_TRUE(upsert_twitch_clip(db, seen("a", 100, "First", std::nullopt)));
  ASSERT_TRUE(save_clip_reason(db, "a", "Waiting."));
  ASSERT_TRUE(save_chosen_note_id(db, "a", "note:x"));
  ASSERT_TRUE(save_clip_placement(db, "a", "note:x", 7, false, "/rec/a.mkv", 1500));

  // The creation time, creator and duration differ from the stored row too, and none of them may
  // be taken over.
  TwitchClip again = seen("a", 999, "Renamed", 95);
  again.creator = "someone else";
  again.duration_ms = 1;
  ASSERT_TRUE(upsert_twitch_clip(db, again));
  // A third sighting without an offset must not erase the 95.
  ASSERT_TRUE(upsert_twitch_clip(db, seen("a", 999, "Renamed", std::nullopt)));

  // Keeps the first creation time, 100, with the new title and offset. The reason stays empty
  // although one was saved before the placement.
  TwitchClip expected = seen("a", 100, "Renamed", 95);
  expected.note_id = "note:x";
  expected.note_ws = 7;
  expected.note_file = "/rec/a.mkv";
  expected.note_at = 1500;
  expected.chosen_note_id = "note:x";
  auto clips = load_twitch_clips(db);
  ASSERT_TRUE(clips) << clips.error().full_text();
  ASSERT_EQ(clips->size(), 2u);
  EXPECT_EQ((*clips)[0], expected);  // the placement cleared the reason
  EXPECT_EQ((*clips)[1], seen("b", 200, "Second", std::nullopt));
}

TEST_F(ClipRows, AReasonForAClipWithoutARowChangesNothing) {
  // An UPDATE that matches no row is still a success in SQLite, and it must not create one.
  EXPECT_TRUE(save_clip_reason(db, "missing", "Waiting."));
  EXPECT_TRUE(save_chosen_note_id(db, "missing", "note:x"));
  EXPECT_TRUE(load_twitch_clips(db)->empty());
}

TEST_F(ClipRows, StreamRunsComeByStart) {
  // Inserted out of order, with the flag as an integer that must read back as a bool.
  ASSERT_TRUE(
      db.db.run("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (50, 60, 1), "
                "(10, 20, 0)"));
  auto runs = load_stream_runs(db);
  ASSERT_TRUE(runs) << runs.error().full_text();
  EXPECT_EQ(*runs, (std::vector<StreamRun>{{10, 20, false}, {50, 60, true}}));
}

}  // namespace
}  // namespace montaro::twitch
