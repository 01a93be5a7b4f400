/*
 * Checks the live rule for stream runs and the wording of the answer after a video is chosen, both
 * called directly with no database or application.
 */
#include "app/obs/stream_list.hpp"

#include <gtest/gtest.h>

#include "app/obs/stream_video.hpp"

namespace montaro::obs {
namespace {

TEST(StreamLive, AnOpenRunIsLiveForLessThanTwoMinutesAfterItWasLastSeen) {
  struct Case {
    bool open;
    std::int64_t seen_ago_ms;
    bool live;
  };
  // 119999 and 120000 sit on either side of the limit, which is exclusive. -5000 puts the last
  // sighting after now, as a clock set back would, and still counts as live.
  const Case cases[] = {
      {true, 0, true},   {true, 119999, true}, {true, 120000, false},
      {false, 0, false}, {true, -5000, true},  {false, 119999, false},
  };
  const std::int64_t now = 1700000000000;
  for (const auto& c : cases) {
    StreamRunSummary run;
    run.live = c.open;
    run.end_ms = now - c.seen_ago_ms;
    EXPECT_EQ(run_is_live(run, now), c.live) << c.open << " " << c.seen_ago_ms;
  }
}

TEST(StreamVideoAnswer, NamesTheFileAndCountsTheFlags) {
  EXPECT_EQ(stream_video_answer("/v/a.mkv", 3, true),
            "3 flags going on a.mkv, and any Twitch clips from that stream.");
  // One flag takes the singular, and an unshared folder changes the whole sentence.
  EXPECT_EQ(stream_video_answer("/v/a.mkv", 1, false),
            "Chosen. a.mkv isn't in a folder you share yet: share its folder in a project and the "
            "1 flag will be added.");
  // A name with bytes that are no UTF-8 is shown with replacement characters.
  EXPECT_EQ(stream_video_answer("/v/b\xff.mp4", 0, true),
            "0 flags going on b\xEF\xBF\xBD.mp4, and any Twitch clips from that stream.");
}

}  // namespace
}  // namespace montaro::obs
