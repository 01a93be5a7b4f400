/*
 * Runs tables of hand-built probes through picture_kind_of and needs_sound_tracks. No clip or tool
 * is involved: two helpers fill in the probe, and the cases differ in container names, codecs,
 * pixel format and number of sound streams. SCOPED_TRACE names the case that fails.
 */
#include "app/media/picture_kind.hpp"

#include <gtest/gtest.h>

namespace montaro::media {
namespace {

Probe clip_probe(std::string format, std::optional<Video> video, std::vector<std::string> sound) {
  Probe probe{std::move(format), 1000, std::move(video), {}};
  for (auto& codec : sound) probe.audio.push_back(Audio{std::move(codec), 2, std::nullopt});
  return probe;
}

// Size and rate are fixed because the rules under test read just the codec and the pixel format.
Video picture(std::string codec, std::string pix_fmt) {
  return Video{std::move(codec), std::move(pix_fmt), 64, 48, 25};
}

TEST(PictureKindOf, FollowsTheRulesInOrder) {
  struct Case {
    const char* name;
    Probe probe;
    Picture kind;
  };
  // ProRes in a mov is a copy because the codec is tested before the container. "movie,mp4x"
  // splits into two names that merely begin like known ones, and an empty list counts as one empty
  // name; both end as a remux.
  const Case cases[] = {
      {"no picture", clip_probe("wav", std::nullopt, {"pcm_s16le"}), Picture::none},
      {"h264 in mov", clip_probe("mov,mp4,m4a,3gp,3g2,mj2", picture("h264", "yuv420p"), {}),
       Picture::direct},
      {"hevc p010le in matroska", clip_probe("matroska,webm", picture("hevc", "p010le"), {}),
       Picture::direct},
      {"vp9 in webm alone", clip_probe("webm", picture("vp9", "yuv420p"), {}), Picture::direct},
      {"h264 in a transport stream", clip_probe("mpegts", picture("h264", "yuv420p"), {}),
       Picture::remux},
      {"no format names", clip_probe("", picture("av1", "yuv420p10le"), {}), Picture::remux},
      {"names are whole", clip_probe("movie,mp4x", picture("h264", "nv12"), {}),
       Picture::remux},
      {"names keep their case", clip_probe("MOV", picture("h264", "nv12"), {}), Picture::remux},
      {"prores anywhere", clip_probe("mov", picture("prores", "yuv422p10le"), {}),
       Picture::copy},
      {"h264 4:2:2", clip_probe("mov", picture("h264", "yuv422p"), {}), Picture::copy},
      {"codec case counts", clip_probe("mov", picture("H264", "yuv420p"), {}), Picture::copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_kind_of(c.probe), c.kind);
  }
}

TEST(SoundTracks, AreNeededForSeveralStreamsOddCodecsAndPicturesThatAreMade) {
  struct Case {
    const char* name;
    Probe probe;
    bool needed;
  };
  const auto direct = picture("h264", "yuv420p");
  // A lone aac track needs no file while the clip plays directly, but does once the picture is
  // remuxed or copied. Two tracks need them even when both are aac. The PCM cases sit at the
  // 7-character prefix: pcm_s16 is just long enough, pcm_s1 isn't.
  const Case cases[] = {
      {"no sound", clip_probe("mov", direct, {}), false},
      {"one aac, direct", clip_probe("mov", direct, {"aac"}), false},
      {"one aac, remux", clip_probe("mpegts", direct, {"aac"}), true},
      {"one aac, copy", clip_probe("mov", picture("prores", "yuv422p10le"), {"aac"}), true},
      {"two aac", clip_probe("mov", direct, {"aac", "aac"}), true},
      {"one opus, direct", clip_probe("webm", picture("vp9", "yuv420p"), {"opus"}), false},
      {"mp3 alone", clip_probe("mp3", std::nullopt, {"mp3"}), false},
      {"pcm_s16le alone", clip_probe("wav", std::nullopt, {"pcm_s16le"}), false},
      {"pcm_s24 and anything after", clip_probe("mov", direct, {"pcm_s24xyz"}), false},
      {"pcm_s16 exactly", clip_probe("wav", std::nullopt, {"pcm_s16"}), false},
      {"pcm_s1", clip_probe("wav", std::nullopt, {"pcm_s1"}), true},
      {"pcm_s32le", clip_probe("wav", std::nullopt, {"pcm_s32le"}), true},
      {"ac3", clip_probe("mov", direct, {"ac3"}), true},
      {"unknown", clip_probe("mov", direct, {""}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needs_sound_tracks(c.probe), c.needed);
  }
}

}  // namespace
}  // namespace montaro::media
