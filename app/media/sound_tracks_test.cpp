// The sound step on real clips made by ffmpeg, through real encoder children, read back by
// ffprobe: one track file per stream, their lengths, and waveforms and levels of the clip's size.

#include "app/media/sound_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/ffprobe.hpp"
#include "app/media/sound_plan.hpp"
#include "app/media/testing/media_run.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

// Everything the step told the clip's status entry, in order.
struct Told {
  // Reports may come from several threads at once, so each callback takes the lock before touching
  // the lists.
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<std::uint32_t> percents;
  // Percents that arrived while the waveform step was the latest one, kept apart so a test can
  // check that the decodes stay in their half of the bar.
  std::vector<std::uint32_t> percents_after_waveform_step;
  std::vector<std::pair<ReadyChange, ReviewSound>> patches;
  bool anything = false;

  // The callbacks hold `this`, so the Told object has to outlive the run that reports to it.
  SoundReporter reporter() {
    return {[this](std::string_view step) {
              const std::lock_guard lock(mutex);
              anything = true;
              steps.emplace_back(step);
            },
            [this](std::uint32_t percent) {
              const std::lock_guard lock(mutex);
              anything = true;
              percents.push_back(percent);
              if (!steps.empty() && steps.back() == k_step_reading_waveforms) {
                percents_after_waveform_step.push_back(percent);
              }
            },
            [this](ReadyChange change, const Probe&, const ReviewSound& sound) {
              const std::lock_guard lock(mutex);
              anything = true;
              // Stores a copy, which freezes the sound as it was at the time of the call. The step
              // adds the levels later, and a test checks that the first patch had none.
              patches.emplace_back(change, sound);
            }};
  }
};

// A file's length in milliseconds as ffprobe reads it; -1 when it can't.
double length_ms(const fs::path& file) {
  // Asks for the container's duration in seconds, so an output of 3.000000 becomes 3000. This can
  // differ from the length of the stream inside, which stream_ms reads.
  auto out = testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                           "csv=p=0", file.string()});
  if (!out || out->empty()) return -1;
  return std::stod(*out) * 1000;
}

// The length of a file's one sound stream in milliseconds; -1 when it can't be read.
double stream_ms(const fs::path& file) {
  auto out = testing::run_tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=duration", "-of", "csv=p=0", file.string()});
  // ffprobe prints N/A for a stream without a known duration, and std::stod would throw on that,
  // so the first character must be a digit.
  if (!out || out->empty() || !std::isdigit(static_cast<unsigned char>((*out)[0]))) return -1;
  return std::stod(*out) * 1000;
}

// The codec types of a file's streams, one per line.
std::string stream_types(const fs::path& file) {
  // ffprobe prints the codec name before the type, whatever order they are asked for in. Comparing
  // the whole text with one "aac,audio" line also shows that the file holds no second stream.
  return testing::run_tool("ffprobe",
                           {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                            "csv=p=0", file.string()})
      .value_or("(unreadable)");
}

std::size_t file_size_or_none(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file gives the largest size_t, which keeps it apart from an empty file's 0.
  return ec ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(size);
}

// A window count for `ms` of sound, within one picture frame (40 ms) either way.
void expect_windows(std::size_t count, double ms, double window_ms) {
  // The tolerance is 40 ms in windows plus one for rounding. For 2000 ms in 5 ms windows that is
  // 400 give or take 9; for 3000 ms in 100 ms windows it is 30 give or take 1.4.
  EXPECT_NEAR(static_cast<double>(count), ms / window_ms, 40.0 / window_ms + 1) << ms << " ms";
}

// Gives each test its own temporary folder, runtime and record of reports. A test makes a clip,
// probes it and passes both to run(), which blocks until the coroutine has finished, so `told` can
// then be compared with the result.
class SoundStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg"; }

  fs::path clip(const std::string& name, const std::string& args) {
    const fs::path path = dir / "clips" / name;
    // The ASSERT macros need a function that returns void, so a failure is only recorded here and
    // the path is returned anyway.
    EXPECT_TRUE(test::make_media(args, path)) << args;
    return path;
  }

  Probe probe(const fs::path& file) {
    RunStop stop;
    auto probed = probe_with_program("/usr/bin/ffprobe", file, stop);
    EXPECT_TRUE(probed) << probed.error().full_text();
    // A failed probe becomes an empty one, which has no sound streams; tests that need streams
    // therefore assert their number before running the step.
    return probed ? *probed : Probe{};
  }

  base::Result<std::optional<ReviewSound>> run(const fs::path& file, const Probe& probed,
                                               Picture picture) {
    return runtime::wait_for_coroutine(
        runtime,
        prepare_review_media(runtime, SoundInputs{file, probed, cache, picture, "/usr/bin"},
                             told.reporter()));
  }

  // The step expects its cache folder to exist, so a test calls this before the run; gtest doesn't
  // call it by itself.
  void SetUpCache() { fs::create_directories(cache); }

  test::TempDir dir;
  // Initialised from `dir`, so it has to be declared after it.
  const fs::path cache = dir / "review" / "key";
  runtime::Runtime runtime{2, 2};
  Told told;
};

TEST(DecodePcm, OnlyTheFirstTrackMovesTheBarOverTheSecondHalf) {
  std::vector<std::uint32_t> seen;
  const auto percent = [&](std::uint32_t p) { seen.push_back(p); };
  const FfmpegRun first = decode_pcm("/cache/track1.m4a", "/tools", percent, 0, 2, 4000);
  EXPECT_EQ(first.folder, "/tools");
  EXPECT_EQ(first.args, track_pcm_args("/cache/track1.m4a"));
  EXPECT_EQ(first.duration_ms, 4000u);
  EXPECT_TRUE(first.capture_stdout);
  ASSERT_TRUE(first.on_progress);
  // With index 0 and two phases the formula is 25 + p / 4 in whole numbers: 0 gives 25, 50 gives
  // 37 and 99 gives 49.
  for (std::uint32_t p : {0u, 50u, 99u}) first.on_progress(p);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{25, 37, 49}));
  seen.clear();
  const FfmpegRun alone = decode_pcm("/cache/track1.m4a", "/tools", percent, 0, 1, 4000);
  // With a single phase it is 50 + p / 2, so 99 gives 50 + 49 = 99.
  for (std::uint32_t p : {0u, 99u}) alone.on_progress(p);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{50, 99}));
  // A later track gets no callback at all; otherwise several decodes would pull the bar back and
  // forth.
  EXPECT_FALSE(decode_pcm("/cache/track2.m4a", "/tools", percent, 1, 1, 4000).on_progress);
}

// The test picture has no end of its own, so clips that use it need a "-t" limit. The trailing
// space matters, because the pieces are joined as plain text.
const std::string k_picture = "-f lavfi -i testsrc2=size=64x48:rate=25 ";
std::string tone(int frequency, double seconds) {
  return "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
         ":sample_rate=48000:duration=" + std::to_string(seconds) + " ";
}

// Two AAC tracks of 3 s and 2 s in a MOV, played directly: the extractor copies them, two decodes
// read them back, and the ready record gets the tracks before the waveforms.
TEST_F(SoundStep, TwoAacTracksOfAMovAreCopiedByTheExtractor) {
  SetUpCache();
  const fs::path mov =
      clip("two.mov", k_picture + tone(440, 3) + tone(880, 2) +
                          "-t 3 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a aac");
  const Probe probed = probe(mov);
  ASSERT_EQ(probed.audio.size(), 2u);
  auto ran = run(mov, probed, Picture::direct);
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  const ReviewSound& sound = **ran;
  EXPECT_EQ(sound.tracks, (std::vector<fs::path>{cache / "track1.m4a", cache / "track2.m4a"}));
  EXPECT_EQ(sound.peaks, (std::vector<fs::path>{cache / "peaks1.bin", cache / "peaks2.bin"}));
  // The extractor path decodes each track file by itself, with no merge and no padding. The second
  // waveform therefore keeps its own 2000 ms, about 400 peak windows and 20 levels, against 600
  // and 30 for the first.
  const double lengths[] = {3000, 2000};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stream_types(sound.tracks[i]), "aac,audio\n");
    // The stream's own length; the file keeps the clip's movie header, so its length is the clip's.
    EXPECT_NEAR(stream_ms(sound.tracks[i]), lengths[i], 40);
    EXPECT_NEAR(length_ms(sound.tracks[i]), 3000, 40);
    expect_windows(file_size_or_none(sound.peaks[i]), lengths[i], 5);
    expect_windows(sound.levels[i].size(), lengths[i], 100);
    // A sine at -18 dBFS (ffmpeg's default amplitude of 1/8).
    EXPECT_NEAR(sound.levels[i][5], 69, 2);
  }
  // The tracks carry the clip's own packets.
  for (int i = 0; i < 2; ++i) {
    const auto copied =
        testing::packet_hashes(sound.tracks[static_cast<std::size_t>(i)].string(), 0);
    // Two failed reads would compare equal, so the first is checked before the comparison. The
    // track file has a single stream, number 0, which has to match sound stream i of the clip.
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied, testing::packet_hashes(mov.string(), i));
  }
  EXPECT_EQ(told.steps,
            (std::vector<std::string>{
                std::string(k_step_reading_sound), std::string(k_step_copying_tracks),
                std::string(k_step_reading_waveforms), std::string(k_step_making_thumbnails)}));
  ASSERT_EQ(told.patches.size(), 2u);
  EXPECT_EQ(told.patches[0].first, ReadyChange::probe_and_tracks);
  EXPECT_EQ(told.patches[0].second.tracks, sound.tracks);
  // The first patch comes before any decode, so it carries the tracks without levels; the second
  // equals the final result.
  EXPECT_TRUE(told.patches[0].second.levels.empty());
  EXPECT_EQ(told.patches[1].first, ReadyChange::whole_sound);
  EXPECT_EQ(told.patches[1].second, sound);
  for (std::uint32_t p : told.percents) EXPECT_LE(p, 99u);
  // The decodes start from 50, since this clip has one phase and the copy had the first half.
  for (std::uint32_t p : told.percents_after_waveform_step) EXPECT_GE(p, 50u);
}

// Tracks of 3 s and 2 s in Matroska go through the one encoder run; the merge of their decodes
// doesn't stop at the shorter one, so the longer track's waveform is whole.
TEST_F(SoundStep, TheEncoderCopiesAndAShortTrackDoesNotCutTheOthers) {
  SetUpCache();
  const fs::path mkv =
      clip("two.mkv", k_picture + tone(440, 3) + tone(880, 2) +
                          "-t 3 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a:0 aac -c:a:1 flac");
  const Probe probed = probe(mkv);
  ASSERT_EQ(probed.audio.size(), 2u);
  // Makes sure the second stream really isn't AAC; otherwise the check that it was encoded would
  // prove nothing.
  ASSERT_EQ(probed.audio[1].codec, "flac");
  auto ran = run(mkv, probed, Picture::direct);
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  const ReviewSound& sound = **ran;
  ASSERT_EQ(sound.tracks.size(), 2u);
  EXPECT_EQ(stream_types(sound.tracks[0]), "aac,audio\n");
  EXPECT_EQ(stream_types(sound.tracks[1]), "aac,audio\n");  // flac encoded to AAC
  EXPECT_NEAR(length_ms(sound.tracks[0]), 3000, 40);
  // The padding applies to the waveform graph only, so the second track file keeps its 2 s.
  EXPECT_NEAR(length_ms(sound.tracks[1]), 2000, 40);
  EXPECT_NEAR(stream_ms(sound.tracks[1]), 2000, 40);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Both waveforms span the full 3000 ms, even for the 2 s track, because its chain is padded
    // before the merge. That makes about 600 peak bytes and 30 levels each.
    expect_windows(file_size_or_none(sound.peaks[i]), 3000, 5);
    expect_windows(sound.levels[i].size(), 3000, 100);
  }
  // The shorter track is silence after its end.
  const std::string second = test::read_file(sound.peaks[1]);
  // One byte stands for 5 ms, so index 560 is 2.8 s. The check makes sure there is a tail to look
  // at before the silence is tested.
  ASSERT_GT(second.size(), 560u);
  // Index 200 is 1 s, inside the tone. The tone ends at 2 s, index 400, and the search for a
  // nonzero byte starts at 420, which leaves 100 ms for the sound to die away.
  EXPECT_GT(static_cast<unsigned char>(second[200]), 150);
  EXPECT_EQ(second.find_first_not_of('\0', 420), std::string::npos);
  // Levels use 100 ms windows: index 10 is 1 s, where both tracks sound, and index 25 is 2.5 s,
  // where only the longer one still does.
  EXPECT_GT(sound.levels[1][10], 60);
  EXPECT_EQ(sound.levels[1][25], 0);
  EXPECT_GT(sound.levels[0][25], 60);
  EXPECT_EQ(told.steps, (std::vector<std::string>{std::string(k_step_reading_sound),
                                                  std::string(k_step_making_thumbnails)}));
  // Tracks and waveforms come out of the same run, so there is no earlier moment at which the
  // tracks alone could be reported.
  ASSERT_EQ(told.patches.size(), 1u);
  EXPECT_EQ(told.patches[0].first, ReadyChange::whole_sound);
}

// Clips that need no copy: their own sound plays, only the waveforms are made.
TEST_F(SoundStep, WebmAndWavNeedNoCopy) {
  struct Case {
    const char* name;
    std::string file;
    std::string args;
    Picture picture;
    std::vector<std::string> steps;
    std::size_t patches;
  };
  // The rows differ in picture as well as format. Only the directly played one gets a patch and
  // the thumbnails step; the sound-only file reports nothing after the reading step.
  const Case cases[] = {
      {"vp9 and opus",
       "a.webm",
       k_picture + tone(440, 2) +
           "-t 2 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus",
       Picture::direct,
       {std::string(k_step_reading_sound), std::string(k_step_making_thumbnails)},
       1},
      {"wav",
       "a.wav",
       tone(440, 2) + "-c:a pcm_s16le",
       Picture::none,
       {std::string(k_step_reading_sound)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's `told` would add up reports across the rows, so each row has its own record
    // and starts the coroutine itself instead of going through run().
    Told fresh;
    SetUpCache();
    const fs::path file = clip(c.file, c.args);
    const Probe probed = probe(file);
    auto ran = runtime::wait_for_coroutine(
        runtime,
        prepare_review_media(runtime, SoundInputs{file, probed, cache, c.picture, "/usr/bin"},
                             fresh.reporter()));
    ASSERT_TRUE(ran) << ran.error().full_text();
    ASSERT_TRUE(*ran);
    EXPECT_TRUE((*ran)->tracks.empty());
    EXPECT_FALSE(fs::exists(cache / "track1.m4a"));
    ASSERT_EQ((*ran)->peaks.size(), 1u);
    expect_windows(file_size_or_none((*ran)->peaks[0]), 2000, 5);
    ASSERT_EQ((*ran)->levels.size(), 1u);
    expect_windows((*ran)->levels[0].size(), 2000, 100);
    EXPECT_EQ(fresh.steps, c.steps);
    EXPECT_EQ(fresh.patches.size(), c.patches);
    EXPECT_FALSE(fresh.percents.empty());
    EXPECT_LE(*std::max_element(fresh.percents.begin(), fresh.percents.end()), 99u);
    // Both rows write peaks1.bin into the same folder, so it is cleared to keep one row's files
    // from satisfying the checks of the next.
    fs::remove_all(cache);
  }
}

TEST_F(SoundStep, AClipWithoutSoundGetsNothingAndNothingIsTold) {
  SetUpCache();
  const fs::path mp4 =
      clip("silent.mp4", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  auto ran = run(mp4, probe(mp4), Picture::direct);
  ASSERT_TRUE(ran) << ran.error().full_text();
  // Two layers: the result holds a success, and the optional inside it is empty. A clip without
  // sound is not a failure.
  EXPECT_FALSE(*ran);
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_FALSE(told.anything);
}

// A picture the job remakes takes the second half of the bar, so this step stays below 50.
TEST_F(SoundStep, WithAPictureToMakeThePercentStaysInTheFirstHalf) {
  SetUpCache();
  const fs::path ts =
      clip("a.ts", k_picture + tone(440, 3) +
                       "-t 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const Probe probed = probe(ts);
  // Confirms that the Picture passed to the step below is the one a real job would get for this
  // clip.
  ASSERT_EQ(picture_kind_of(probed), Picture::remux);
  auto ran = run(ts, probed, Picture::remux);
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  ASSERT_EQ((*ran)->tracks.size(), 1u);
  EXPECT_EQ(stream_types((*ran)->tracks[0]), "aac,audio\n");
  EXPECT_NEAR(length_ms((*ran)->tracks[0]), 3000, 40);
  EXPECT_EQ(told.steps, (std::vector<std::string>{std::string(k_step_reading_sound)}));
  // The picture doesn't play directly, so neither a patch nor the thumbnails step is reported,
  // although a track file was made.
  EXPECT_TRUE(told.patches.empty());
  EXPECT_FALSE(told.percents.empty());
  // With two phases the encoder's percent is halved, so 99 becomes 49.
  for (std::uint32_t p : told.percents) EXPECT_LE(p, 49u);
}

TEST_F(SoundStep, WithoutALengthNoPercentIsTold) {
  SetUpCache();
  const fs::path wav = clip("a.wav", tone(440, 2) + "-c:a pcm_s16le");
  Probe probed = probe(wav);
  // Overrides the real length, as for a clip whose probe found none. The single-stream graph
  // doesn't use the length, so the waveform still covers the full 2 s.
  probed.duration_ms = 0;
  auto ran = run(wav, probed, Picture::none);
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  expect_windows(file_size_or_none((*ran)->peaks[0]), 2000, 5);
  EXPECT_TRUE(told.percents.empty());
}

// A fragmented MP4 keeps its samples outside the index, which the extractor refuses: the encoder
// makes the same track files instead.
TEST_F(SoundStep, AClipTheExtractorRefusesIsCopiedByTheEncoder) {
  SetUpCache();
  const fs::path mp4 =
      clip("fragments.mp4", k_picture + tone(440, 2) + tone(660, 2) +
                                "-t 2 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                                "-pix_fmt yuv420p -c:a aac -movflags frag_keyframe+empty_moov");
  const Probe probed = probe(mp4);
  ASSERT_EQ(probed.audio.size(), 2u);
  ::testing::internal::CaptureStderr();
  auto ran = run(mp4, probed, Picture::direct);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  EXPECT_TRUE(
      err.starts_with("review: copying the tracks of " + mp4.string() + " by FFmpeg instead: "))
      << err;
  // The whole notice, including the extractor's reason, must fit on one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  for (const fs::path& track : (*ran)->tracks) {
    EXPECT_EQ(stream_types(track), "aac,audio\n");
    EXPECT_NEAR(length_ms(track), 2000, 40);
  }
  // The copying step was announced before the extractor refused and stays in the list. No waveform
  // step follows it, because the encoder copies and decodes in one run.
  EXPECT_EQ(told.steps, (std::vector<std::string>{std::string(k_step_reading_sound),
                                                  std::string(k_step_copying_tracks),
                                                  std::string(k_step_making_thumbnails)}));
  ASSERT_EQ(told.patches.size(), 1u);
  EXPECT_EQ(told.patches[0].first, ReadyChange::whole_sound);
}

TEST_F(SoundStep, FailuresGiveTheirTextAndKeepWhatWasWritten) {
  SetUpCache();
  const fs::path mov =
      clip("two.mov", k_picture + tone(440, 1) + tone(880, 1) +
                          "-t 1 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a aac");
  const Probe probed = probe(mov);

  // peaks2.bin can't be made: the system's text, and peaks1.bin stays.
  fs::create_directories(cache / "peaks2.bin");
  // A folder occupies the path of the second peaks file, so the copy and the decodes succeed and
  // only the last write fails.
  auto blocked = run(mov, probed, Picture::direct);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().full_text(), std::generic_category().message(EISDIR));
  EXPECT_GT(file_size_or_none(cache / "peaks1.bin"), 100u);
  fs::remove_all(cache / "peaks2.bin");

  // The clip was damaged after its probe: the extractor gives up, and so does the encoder.
  test::write_file(mov, test::read_file(mov).substr(0, 2000));
  ::testing::internal::CaptureStderr();
  // The old probe still describes two AAC tracks, so the extractor is tried on the cut file first.
  // Its reason goes to stderr, while the returned failure is the encoder's.
  auto damaged = run(mov, probed, Picture::direct);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().full_text().starts_with("FFmpeg stopped: "))
      << damaged.error().full_text();
  EXPECT_TRUE(err.starts_with("review: copying the tracks of ")) << err;

  // No encoder in the tool folder.
  const fs::path other = dir / "no-tools";
  fs::create_directories(other);
  auto missing = runtime::wait_for_coroutine(
      runtime,
      prepare_review_media(
          runtime, SoundInputs{dir / "clips" / "two.mov", probed, cache, Picture::none, other},
          told.reporter()));
  ASSERT_FALSE(missing);
  // The prefix tells an encoder that couldn't be started from one that ran and stopped, as in the
  // case before. That matters because the clip is still the damaged one.
  EXPECT_TRUE(missing.error().full_text().starts_with("FFmpeg didn't start: "))
      << missing.error().full_text();
}

// An encoder that ends well but writes nothing: every stream gets an empty waveform and no levels.
TEST_F(SoundStep, AnEncoderRunWithoutOutputGivesEmptyWaveforms) {
  SetUpCache();
  const fs::path tools = dir / "tools";
  // Stands in for the encoder: it ignores its arguments, prints nothing and reports success. It
  // needs the execute permission set below to be started at all.
  test::put_file(tools / "ffmpeg", "#!/bin/sh\nexit 0\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  // Written by hand because a.wav is never created; the script doesn't read it.
  const Probe probed{"wav",
                     2000,
                     std::nullopt,
                     {Audio{"pcm_s16le", 1, std::nullopt}, Audio{"mp3", 2, std::nullopt}}};
  auto ran = runtime::wait_for_coroutine(
      runtime, prepare_review_media(
                   runtime, SoundInputs{dir / "a.wav", probed, cache, Picture::none, tools},
                   told.reporter()));
  ASSERT_TRUE(ran) << ran.error().full_text();
  ASSERT_TRUE(*ran);
  // Empty PCM still has to give one list per stream, so that levels and peaks files keep matching
  // the streams by position.
  EXPECT_EQ((*ran)->levels, (std::vector<ByteList>{{}, {}}));
  ASSERT_EQ((*ran)->peaks.size(), 2u);
  // Size 0 means that the file was created and is empty; a missing one would give the largest
  // size_t.
  for (const fs::path& peaks : (*ran)->peaks) EXPECT_EQ(file_size_or_none(peaks), 0u);
}

}  // namespace
}  // namespace montaro::media
