/*
 * Pins the rules that turn a Twitch clip into a place in a recording and into the text of its
 * note. find_clip_placement needs a stream run that fits the time the clip was made and a
 * recording that fits the moment it begins; the table in placement_cases covers both steps, the
 * choice between several candidates and both reasons to wait. Expected and actual outcomes are
 * compared as text, through described. clip_note_text is tested apart, on placements written by
 * hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/twitch/place_clips.hpp"

namespace montaro::twitch {
namespace {

// Times are in milliseconds. The run lasts one hour, and the recording in k_whole_run opens 60 000
// ms before it, so the run's start lies at 60 000 in that file.
constexpr std::int64_t k_run_start = 1'000'000'000;
constexpr std::int64_t k_run_end = k_run_start + 3'600'000;

// vod_offset counts seconds from the run's start, unlike the other times: 95 means 95 000 ms. Left
// out, it makes the placement approximate.
TwitchClip clip_made_at(std::int64_t created_ms, std::optional<std::int64_t> vod_offset = {},
                        std::int64_t duration_ms = 30'000) {
  TwitchClip clip;
  clip.id = "c";
  clip.title = "Big play";
  clip.creator = "viewer";
  clip.duration_ms = duration_ms;
  clip.created_ms = created_ms;
  clip.vod_offset = vod_offset;
  return clip;
}

const std::vector<StreamRun> k_one_run{{k_run_start, k_run_end, false}};
// Covers the whole run.
const std::vector<obs::RecFile> k_whole_run{{"/rec/a.mkv", k_run_start - 60'000, k_run_end}};

struct PlacementCase {
  const char* name;
  TwitchClip clip;
  std::vector<StreamRun> runs;
  std::vector<obs::RecFile> recordings;
  base::Expected<ClipPlacement, std::string> expected;
};

// Builds the failing side of an expected outcome; the text is copied, so the case owns it.
base::Expected<ClipPlacement, std::string> reason(std::string_view text) {
  return base::Failure<std::string>{std::string(text)};
}

// A clip still belongs to a run when made up to 10 000 ms before its start or 120 000 ms after its
// end; one millisecond more on either side and it has no stream. The offset of INT64_MAX / 10
// seconds doesn't fit 64 bits once turned into milliseconds, and must end as "no recording" rather
// than wrap round to a plausible place.
std::vector<PlacementCase> placement_cases() {
  const std::int64_t s = k_run_start;
  const std::int64_t e = k_run_end;
  const std::int64_t rec = k_whole_run[0].wall_start;
  // Most recording cases use a 30 000 ms clip made at s + 100 000, which therefore begins at s +
  // 70 000. A recording that opens after that moment is still used, at offset 0, if it ends no
  // more than 1000 ms before the clip was made: an end at s + 99 000 passes, s + 98 999 doesn't.
  // One that opens at s + 200 000, after the clip was made, is refused.
  return {
      {"made 10 000 ms before the run", clip_made_at(s - 10'000, 0), k_one_run, k_whole_run,
       ClipPlacement{"/rec/a.mkv", s - rec, true, false}},
      {"made 10 001 ms before the run", clip_made_at(s - 10'001, 0), k_one_run, k_whole_run,
       reason(k_no_stream_reason)},
      {"made 120 000 ms after the run", clip_made_at(e + 120'000, 0), k_one_run, k_whole_run,
       ClipPlacement{"/rec/a.mkv", s - rec, true, false}},
      {"made 120 001 ms after the run", clip_made_at(e + 120'001, 0), k_one_run, k_whole_run,
       reason(k_no_stream_reason)},
      {"two matching runs: the later start is the base",
       clip_made_at(s + 1000, 5),
       {{s, e, false}, {s + 500, e, false}},
       {{"/rec/a.mkv", s - 60'000, e}},
       ClipPlacement{"/rec/a.mkv", 60'000 + 500 + 5000, true, false}},
      {"vod offset gives the exact moment", clip_made_at(s + 200'000, 95), k_one_run, k_whole_run,
       ClipPlacement{"/rec/a.mkv", s + 95'000 - rec, true, false}},
      {"without vod offset: made time less the length", clip_made_at(s + 200'000), k_one_run,
       k_whole_run, ClipPlacement{"/rec/a.mkv", s + 170'000 - rec, false, false}},
      {"moment at a recording's start",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 70'000, s + 90'000}},
       ClipPlacement{"/rec/b.mkv", 0, false, false}},
      {"moment at a recording's end",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 50'000, s + 70'000}},
       ClipPlacement{"/rec/b.mkv", 20'000, false, false}},
      {"two covering recordings: the later start",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 60'000, s + 90'000}, {"/rec/a.mkv", s, e}},
       ClipPlacement{"/rec/b.mkv", 10'000, false, false}},
      {"begins before a recording that ends 1000 ms before the clip",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 80'000, s + 99'000}},
       ClipPlacement{"/rec/b.mkv", 0, false, true}},
      {"begins before a recording that ends 1001 ms before the clip",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 80'000, s + 98'999}},
       reason(k_no_recording_reason)},
      {"begins before two recordings: the earlier start",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/c.mkv", s + 90'000, s + 120'000}, {"/rec/b.mkv", s + 80'000, s + 120'000}},
       ClipPlacement{"/rec/b.mkv", 0, false, true}},
      {"no runs", clip_made_at(s + 100'000), {}, k_whole_run, reason(k_no_stream_reason)},
      {"no recordings", clip_made_at(s + 100'000), k_one_run, {}, reason(k_no_recording_reason)},
      {"no recording near the moment",
       clip_made_at(s + 100'000),
       k_one_run,
       {{"/rec/b.mkv", s + 200'000, s + 300'000}},
       reason(k_no_recording_reason)},
      {"a vod offset far out of range", clip_made_at(s + 100'000, INT64_MAX / 10), k_one_run,
       k_whole_run, reason(k_no_recording_reason)},
  };
}

// One line per outcome, so a failing case reads plainly.
std::string described(const base::Expected<ClipPlacement, std::string>& outcome) {
  // The reason is part of the text, so a clip that waits for the wrong reason fails as well.
  if (!outcome) return "waits: " + outcome.error();
  return outcome->file + " at " + std::to_string(outcome->offset_ms) +
         (outcome->exact ? " exact" : " approximate") +
         (outcome->starts_before ? ", starts before" : "");
}

TEST(ClipPlacement, FollowsTheRunsAndRecordings) {
  for (const PlacementCase& c : placement_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(find_clip_placement(c.clip, c.runs, c.recordings)), described(c.expected));
  }
}

TEST(ClipNoteText, GivesTheLengthRoundedHalfToEven) {
  // 28 500 and 29 500 both lie on a half and go to the even neighbour, 28 and 30; 2 501 is past
  // the half and goes up to 3.
  const std::vector<std::pair<std::int64_t, std::string>> lengths{
      {28'500, "28"}, {29'500, "30"}, {30'000, "30"}, {400, "0"}, {1'500, "2"}, {2'501, "3"}};
  for (const auto& [duration, seconds] : lengths) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(clip_note_text(clip_made_at(0, {}, duration), {"/rec/a.mkv", 0, true, false}),
              "Twitch clip \"Big play\" by viewer (" + seconds + " s)");
  }
}

TEST(ClipNoteText, AddsTheSentencesThatApply) {
  const TwitchClip clip = clip_made_at(0, {}, 30'000);
  const std::string start = "Twitch clip \"Big play\" by viewer (30 s)";
  const std::string before = ". It starts before the recording; placed at its start";
  const std::string approximate =
      ". Approximate time: Twitch gives the exact place a few minutes after the clip is made";
  // The two sentences are independent, and when both apply the one about the start comes first.
  EXPECT_EQ(clip_note_text(clip, {"f", 0, false, false}), start + approximate);
  EXPECT_EQ(clip_note_text(clip, {"f", 0, true, true}), start + before);
  EXPECT_EQ(clip_note_text(clip, {"f", 0, false, true}), start + before + approximate);
}

TEST(ClipNoteText, KeepsOutsideTextAsItCame) {
  TwitchClip clip = clip_made_at(0, {}, 10'000);
  // Quotes and markup must come through unescaped: the note is plain text, so escaping belongs to
  // whatever displays it.
  clip.title = "<b>\"wow\"</b>";
  clip.creator = "<script>x</script>";
  EXPECT_EQ(clip_note_text(clip, {"f", 0, true, false}),
            "Twitch clip \"<b>\"wow\"</b>\" by <script>x</script> (10 s)");
}

}  // namespace
}  // namespace montaro::twitch
