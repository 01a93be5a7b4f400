/*
 * Checks the sound plan as plain data: which tracks are copied and by whom, the filter graph text,
 * and the exact argument lists. No encoder runs here and the paths are only compared, so neither
 * the cache folder nor the clip has to exist. A hand-built probe goes through plan_sound, and the
 * resulting plan goes with that same probe into combined_sound_args, because the two must agree on
 * the number and order of streams. The argument lists are compared element by element, since
 * FFmpeg applies options by position.
 */
#include "app/media/sound_plan.hpp"

#include <gtest/gtest.h>

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

const fs::path k_cache = "/cache/key";
// The chain expected for each stream, both inside the merged graph and in the decode of a single
// track file. Sharing one text keeps the two ways of reading the sound at the same rate, sample
// format and channel layout.
const std::string k_mono =
    "aresample=2000,aformat=sample_fmts=s16:sample_rates=2000:channel_layouts=mono";

// Builds a probe with one two-channel stream per codec name, in the given order. Without a
// picture, probe.video stays unset, as for a sound-only file.
Probe sound_probe(std::string format, bool picture, std::vector<std::string> codecs,
                  std::uint64_t duration_ms = 4000) {
  Probe probe{std::move(format), duration_ms, std::nullopt, {}};
  if (picture) probe.video = Video{"h264", "yuv420p", 64, 48, 25};
  for (auto& codec : codecs) probe.audio.push_back(Audio{std::move(codec), 2, std::nullopt});
  return probe;
}

TEST(SoundPlan, ChoosesTheCopyAndWhoMakesIt) {
  struct Case {
    const char* name;
    Probe probe;
    Picture picture;
    std::uint32_t phase_count;
    std::vector<fs::path> tracks;
    bool by_extractor;
  };
  const std::vector<fs::path> one{k_cache / "track1.m4a"};
  const std::vector<fs::path> two{k_cache / "track1.m4a", k_cache / "track2.m4a"};
  // Neighbouring rows differ in few inputs, so each shows what tips the choice. One AAC stream in
  // MP4 needs no copy when the picture plays directly, but needs one when the picture is copied.
  // The same stream in a transport stream is copied even for a direct picture. The extractor is
  // expected only for the MP4 family with nothing but AAC: one PCM stream beside it hands both
  // tracks to the encoder.
  const Case cases[] = {
      {"one aac played directly",
       sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac"}),
       Picture::direct,
       1,
       {},
       false},
      {"one aac whose picture the job copies",
       sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac"}), Picture::copy, 2, one, true},
      {"one aac, played directly though the probe says remux", sound_probe("mpegts", true, {"aac"}),
       Picture::direct, 1, one, false},
      {"two aac in mp4", sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac", "aac"}),
       Picture::direct, 1, two, true},
      {"aac and pcm in mov", sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac", "pcm_s16le"}),
       Picture::direct, 1, two, false},
      {"aac in matroska", sound_probe("matroska,webm", true, {"aac", "aac"}), Picture::direct,
       1, two, false},
      {"mp3 alone", sound_probe("mp3", false, {"mp3"}), Picture::none, 1, {}, false},
      {"aac in a transport stream", sound_probe("mpegts", true, {"aac"}), Picture::remux, 2,
       one, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundPlan plan = plan_sound(c.probe, c.picture, k_cache);
    EXPECT_EQ(plan.phase_count, c.phase_count);
    // The table has no column for copy_needed: it must be true exactly when there are tracks to
    // make.
    EXPECT_EQ(plan.copy_needed, !c.tracks.empty());
    EXPECT_EQ(plan.tracks, c.tracks);
    EXPECT_EQ(plan.by_extractor, c.by_extractor);
  }
  EXPECT_EQ(peaks_paths(2, k_cache),
            (std::vector<fs::path>{k_cache / "peaks1.bin", k_cache / "peaks2.bin"}));
}

TEST(SoundPlan, OneStreamIsOneChainAndSeveralArePaddedThenMerged) {
  // A lone stream has no merge that could end early, so it gets no padding even though the length
  // is known, and its output label is [l0] rather than [lv].
  EXPECT_EQ(sound_graph(1, 4000), "[0:a:0]" + k_mono + "[l0]");
  // Every chain is padded to the clip's length, so a short track doesn't end the merge.
  EXPECT_EQ(sound_graph(2, 4000), "[0:a:0]" + k_mono + ",apad=whole_len=8000[l0];[0:a:1]" + k_mono +
                                      ",apad=whole_len=8000[l1];[l0][l1]amerge=inputs=2[lv]");
  // whole_len counts samples, not milliseconds: at 2000 Hz each millisecond is two samples, so
  // 1001 ms gives 2002 and 4000 ms gives 8000.
  EXPECT_EQ(sound_graph(3, 1001), "[0:a:0]" + k_mono + ",apad=whole_len=2002[l0];[0:a:1]" + k_mono +
                                      ",apad=whole_len=2002[l1];[0:a:2]" + k_mono +
                                      ",apad=whole_len=2002[l2];[l0][l1][l2]amerge=inputs=3[lv]");
  // Without a length there is nothing to pad to.
  EXPECT_EQ(sound_graph(2, 0),
            "[0:a:0]" + k_mono + "[l0];[0:a:1]" + k_mono + "[l1];[l0][l1]amerge=inputs=2[lv]");
}

TEST(SoundPlan, TheCombinedRunCopiesAacAndEncodesTheRest) {
  const Probe probe = sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac", "pcm_s16le"});
  const SoundPlan plan = plan_sound(probe, Picture::direct, k_cache);
  // Options bind to the file that follows them. "-discard:v all" must stand before "-i" to act on
  // the input, and each "-map" and "-c:a" group must stand before its own track path. The last
  // group sends the merged channels to standard output as raw samples.
  const std::vector<std::string> expected{"-discard:v",
                                          "all",
                                          "-i",
                                          "/clips/a.mov",
                                          "-filter_complex",
                                          sound_graph(2, 4000),
                                          "-map",
                                          "0:a:0",
                                          "-c:a",
                                          "copy",
                                          (k_cache / "track1.m4a").string(),
                                          "-map",
                                          "0:a:1",
                                          "-c:a",
                                          "aac",
                                          "-b:a",
                                          "160k",
                                          (k_cache / "track2.m4a").string(),
                                          "-map",
                                          "[lv]",
                                          "-c:a",
                                          "pcm_s16le",
                                          "-f",
                                          "s16le",
                                          "pipe:1"};
  EXPECT_EQ(combined_sound_args("/clips/a.mov", probe, plan), expected);

  // With no tracks planned, the PCM is the only output, and it maps [l0] because one stream has no
  // merged [lv].
  const Probe alone = sound_probe("mov,mp4,m4a,3gp,3g2,mj2", true, {"aac"});
  const std::vector<std::string> no_copy{"-discard:v",
                                         "all",
                                         "-i",
                                         "/clips/a.mov",
                                         "-filter_complex",
                                         "[0:a:0]" + k_mono + "[l0]",
                                         "-map",
                                         "[l0]",
                                         "-c:a",
                                         "pcm_s16le",
                                         "-f",
                                         "s16le",
                                         "pipe:1"};
  EXPECT_EQ(
      combined_sound_args("/clips/a.mov", alone, plan_sound(alone, Picture::direct, k_cache)),
      no_copy);

  EXPECT_EQ(track_pcm_args(k_cache / "track2.m4a"),
            (std::vector<std::string>{"-i", (k_cache / "track2.m4a").string(), "-af", k_mono,
                                      "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"}));
}

}  // namespace
}  // namespace montaro::media
