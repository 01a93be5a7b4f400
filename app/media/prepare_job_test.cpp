// The job's own decisions: the picture kind with and without the player, the review copy's
// height, the encoder's arguments for the picture, and where its percent lies on the bar.

#include "app/media/prepare_job.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace montaro::media::prepare_job_tests {
namespace {

// Builds a probe with just the format, the codec and pixel format pair, and the number of audio
// tracks chosen by the test. Passing nullopt leaves the video unset, which stands for a clip with
// sound only.
Probe probe_of(std::string format, std::optional<std::pair<std::string, std::string>> video,
               std::size_t tracks = 0) {
  Probe probe;
  probe.format = std::move(format);
  if (video) {
    Video v;
    v.codec = video->first;
    v.pix_fmt = video->second;
    v.height = 1080;
    probe.video = v;
  }
  for (std::size_t i = 0; i < tracks; ++i) probe.audio.push_back(Audio{"aac", 2, std::nullopt});
  return probe;
}

TEST(JobPictureKind, FollowsThePlayerAndTheCopyRequest) {
  const auto h264 = std::make_pair(std::string("h264"), std::string("yuv420p"));
  struct Case {
    const char* name;
    Probe probe;
    bool player;
    bool copy;
    Picture kind;
  };
  // The first four cases have the player, where the container and codec make no difference: ProRes
  // in AVI is direct. The rest go by the probe, and the two transport stream cases show that
  // asking for a copy leaves a remux alone.
  const std::vector<Case> cases{
      {"player plays any picture", probe_of("avi", std::make_pair("prores", "yuv422p10le")), true, false, Picture::direct},
      {"player and a copy asked", probe_of("avi", h264), true, true, Picture::copy},
      {"player and no picture", probe_of("wav", std::nullopt, 1), true, false, Picture::none},
      {"player, no picture, copy asked", probe_of("wav", std::nullopt, 1), true, true, Picture::none},
      {"mov h264 plays", probe_of("mov,mp4,m4a,3gp,3g2,mj2", h264), false, false, Picture::direct},
      {"mov h264 copied when asked", probe_of("mov,mp4,m4a,3gp,3g2,mj2", h264), false, true, Picture::copy},
      {"transport stream remuxed", probe_of("mpegts", h264), false, false, Picture::remux},
      {"remux stays remux when a copy is asked", probe_of("mpegts", h264), false, true, Picture::remux},
      {"4:2:2 re-encoded", probe_of("mov", std::make_pair("h264", "yuv422p")), false, false, Picture::copy},
      {"hevc 10-bit in matroska plays", probe_of("matroska,webm", std::make_pair("hevc", "p010le")), false, false, Picture::direct},
      {"sound only", probe_of("mp3", std::nullopt, 1), false, true, Picture::none},
  };
  for (const Case& c : cases) {
    // The case's name is printed on a failure, as the kinds alone wouldn't tell which row broke.
    EXPECT_EQ(job_picture_kind(c.probe, c.player, c.copy), c.kind) << c.name;
  }
}

TEST(ReviewCopyHeight, IsAtMost1080LinesAndEven) {
  // Covers both sides of the cap and of the rounding: 1081 is capped to 1080, 721 drops to 720,
  // and 240 is never scaled up. A height of 1 rounds down to 0.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases{
      {2160, 1080}, {1081, 1080}, {1080, 1080}, {721, 720}, {719, 718}, {240, 240}, {1, 0}};
  for (const auto& [height, expected] : cases) EXPECT_EQ(review_copy_height(height), expected) << height;
}

TEST(PictureArgs, CopyOrReEncodeTheFirstPictureStreamAlone) {
  // The height passed is 2160, yet no scale filter is expected, because a remux copies the stream
  // untouched.
  const std::vector<std::string> remux{"-i", "/clips/a.ts", "-map", "0:v:0", "-an", "-sn", "-dn",
                                       "-c:v", "copy", "-movflags", "+faststart", "/cache/k/picture.mp4"};
  EXPECT_EQ(picture_args(Picture::remux, "/clips/a.ts", "/cache/k/picture.mp4", 2160), remux);
  // The odd height 719 must come out as 718. The arguments from "-c:v" to "nv12" come from
  // h264_encoder_args(), so a change there has to be matched here.
  const std::vector<std::string> copy{"-i", "/clips/a.mov", "-map", "0:v:0", "-an", "-sn", "-dn",
                                      "-vf", "scale=-2:718", "-c:v", "libx264", "-b:v", "8M",
                                      "-pix_fmt", "nv12", "-preset", "veryfast", "-movflags",
                                      "+faststart", "/cache/k/picture.mp4"};
  EXPECT_EQ(picture_args(Picture::copy, "/clips/a.mov", "/cache/k/picture.mp4", 719), copy);
}

TEST(PictureWindow, TakesTheUpperHalfAfterTheSoundWork) {
  // No audio tracks, so the picture work has the whole bar and percents pass through unchanged.
  const ProgressWindow alone = picture_window(probe_of("mov", std::make_pair("h264", "yuv420p")));
  EXPECT_EQ(alone.at(0), 0u);
  EXPECT_EQ(alone.at(99), 99u);
  // Two tracks give the same window as one would; only having any audio counts.
  const ProgressWindow after_sound = picture_window(probe_of("mov", std::make_pair("h264", "yuv420p"), 2));
  EXPECT_EQ(after_sound.at(0), 50u);
  // Integer division rounds down: 1 * 50 / 100 is 0, so the bar stays at 50, and 99 * 50 / 100 is
  // 49, which gives 99.
  EXPECT_EQ(after_sound.at(1), 50u);
  EXPECT_EQ(after_sound.at(99), 99u);
}

}  // namespace
}  // namespace montaro::media::prepare_job_tests
