// Whether the clip a player opens has a picture, from what its review preparation kept: its status
// entry, else the ready record in its cache folder.

#include <gtest/gtest.h>

#include <fstream>

#include "app/media/media_cache_key.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/review_cache.hpp"
#include "app/review/player/clip_picture.hpp"
#include "app/review/review_session.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::review::player {
namespace {

namespace fs = std::filesystem;

media::Ready probed(bool picture) {
  media::Ready record;
  record.probe = media::Probe{"wav", 1000, std::nullopt, {{"pcm_s16le", 2, std::nullopt}}};
  if (picture) record.probe->video = media::Video{"h264", "yuv420p", 64, 48, 25};
  record.picture = picture ? media::Picture::direct : media::Picture::none;
  return record;
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(ClipPicture, FromTheRecord) {
  test::TempDir dir;
  const fs::path clip = dir.path() / "take.wav";
  const fs::path track = dir.path() / "track2.wav";
  const fs::path other = dir.path() / "other.wav";
  for (const fs::path& f : {clip, track, other}) touch(f);
  media::Ready with_track = probed(true);
  with_track.tracks = {track.string()};
  struct Case {
    const char* name;
    media::Ready record;
    fs::path file;
    ClipPicture expect;
  };
  const Case cases[] = {
      {"sound only", probed(false), clip, ClipPicture::absent},
      {"with a picture", probed(true), clip, ClipPicture::present},
      {"no probe", media::Ready{}, clip, ClipPicture::unknown},
      {"a track written apart", with_track, track, ClipPicture::absent},
      {"another file", with_track, other, ClipPicture::unknown},
      {"a file that isn't there", probed(false), dir.path() / "gone.wav", ClipPicture::unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture_in_record(c.record, clip, c.file), c.expect) << c.name;
}

TEST(ClipPicture, OfTheClipUnderReview) {
  test::TestState t;
  const fs::path clip = t.dir.path() / "tone.wav";
  touch(clip);
  EXPECT_EQ(clip_picture(*t.state, clip), ClipPicture::unknown) << "no clip under review";

  ReviewSession session;
  session.name = "tone.wav";
  session.file = clip.string();
  // A key of this test alone: the status entries are the process's.
  session.sha256 = std::string(63, 'c') + "1";
  begin_review(*t.state, session);
  EXPECT_EQ(clip_picture(*t.state, clip), ClipPicture::unknown) << "not prepared yet";

  // Prepared in an earlier run: its cache folder's record.
  const std::string key = media::media_cache_key(clip, session.sha256);
  const fs::path folder = media::review_cache_dir(*t.state, key);
  fs::create_directories(folder);
  std::string text;
  ASSERT_TRUE(media::write_ready(probed(false), text));
  std::ofstream(folder / media::k_ready_file) << text;
  EXPECT_EQ(clip_picture(*t.state, clip), ClipPicture::absent);

  // Prepared in this run: its status entry comes first.
  media::PrepareStatus done = media::status_of(media::k_status_done, 100);
  done.ready = probed(true);
  media::prepare_status_map().replace(key, done);
  EXPECT_EQ(clip_picture(*t.state, clip), ClipPicture::present);
  // An entry still without a probe leaves it to the folder's record.
  media::prepare_status_map().replace(key, media::waiting_status());
  EXPECT_EQ(clip_picture(*t.state, clip), ClipPicture::absent);
}

}  // namespace
}  // namespace montaro::review::player
