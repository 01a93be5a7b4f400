// The extractor against ffmpeg's own stream copy of the same clips, packet by packet.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/media/mp4_error.hpp"
#include "app/media/mp4_extract.hpp"
#include "app/media/testing/media_run.hpp"
#include "tests/support/fixture_media.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;
using testing::make_clip;
using testing::packet_hashes;

class Mp4AgainstFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }

  // Each track the extractor wrote carries the packets of `ffmpeg -map 0:a:N -c copy`.
  void expect_same_packets(const fs::path& clip, int tracks) {
    std::vector<fs::path> outputs;
    for (int i = 0; i < tracks; ++i) outputs.push_back(dir_ / ("track" + std::to_string(i + 1) + ".m4a"));
    auto done = extract_aac_tracks(clip, outputs, 1, {});
    ASSERT_TRUE(done) << done.error().full_text();
    for (int i = 0; i < tracks; ++i) {
      const fs::path copy = dir_ / ("copy" + std::to_string(i + 1) + ".m4a");
      ASSERT_TRUE(testing::run_ffmpeg({"-i", clip.string(), "-map", "0:a:" + std::to_string(i), "-c", "copy", copy.string()}));
      const auto ours = packet_hashes(outputs[i].string(), 0);
      const auto theirs = packet_hashes(copy.string(), 0);
      ASSERT_TRUE(ours && theirs);
      EXPECT_GT(theirs->size(), 1000u);  // many packets, each with its hash
      EXPECT_EQ(*ours, *theirs) << "track " << i;
      // And the same as the source's own stream, read in place.
      EXPECT_EQ(*ours, *packet_hashes(clip.string(), i));
    }
  }

  test::TempDir dir_;
};

TEST_F(Mp4AgainstFfmpeg, TwoAacTracksOfAMovWithTheIndexLast) {
  const fs::path clip = dir_ / "clip.mov";
  ASSERT_TRUE(make_clip(clip, 4, {440, 660}));
  expect_same_packets(clip, 2);
}

TEST_F(Mp4AgainstFfmpeg, TwoAacTracksOfAnMp4WithTheIndexFirst) {
  const fs::path clip = dir_ / "clip.mp4";
  ASSERT_TRUE(make_clip(clip, 4, {440, 660}, {"-movflags", "+faststart"}));
  expect_same_packets(clip, 2);
}

TEST_F(Mp4AgainstFfmpeg, OpusInMp4IsLeftToTheEncoder) {
  const fs::path clip = dir_ / "opus.mp4";
  ASSERT_TRUE(make_clip(clip, 1, {440}, {}, "320x240", "libopus"));
  auto done = extract_aac_tracks(clip, {dir_ / "track1.m4a"}, 1, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "a sound track that isn't AAC");
  EXPECT_EQ(done.error().code(), Mp4Error::refused);
}

TEST_F(Mp4AgainstFfmpeg, FragmentedClipsAreLeftToTheEncoder) {
  // With the index first its tracks hold no samples: the sound is in the fragments.
  for (const char* flags : {"frag_keyframe+empty_moov", "frag_keyframe"}) {
    const fs::path clip = dir_ / "fragmented.mp4";
    ASSERT_TRUE(make_clip(clip, 2, {440}, {"-movflags", flags}));
    auto done = extract_aac_tracks(clip, {dir_ / "track1.m4a"}, 1, {});
    ASSERT_FALSE(done) << flags;
    EXPECT_EQ(done.error().message(), "a fragmented MP4") << flags;
  }
}

}  // namespace
}  // namespace montaro::media
