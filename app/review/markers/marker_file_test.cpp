// The marker file against golden bytes for every rate, and read back by a reader written from the
// format alone: header, CR LF joins, event order, one-frame events from 01:00:00:00, known
// colours, and every marker within half a frame of its note's moment.

#include "app/review/markers/marker_file.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/review/markers/frame_rates.hpp"
#include "app/review/markers/marker_export.hpp"
#include "app/review/markers/testing/edl_reader.hpp"
#include "app/review/markers/testing/marker_notes.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::review {
namespace {

// Each exported comment of the golden notes, with the moment of its note.
const std::map<std::string, std::uint64_t>& golden_moments() {
  // The keys are comments as they stand in the finished file, cleaned and with any author added:
  // "Too dark | fix" is looked up as "Too dark / fix (ann)". The moment is in milliseconds.
  static const std::map<std::string, std::uint64_t> moments = {
      {"Start (bob)", 0},
      {"Boom (cat)", 20},
      {"Flag on the note's moment (bob)", 1234},
      {"Too dark / fix (ann)", 1234},
      {"Same moment as the note (cat)", 1234},
      {"Last / one (cat)", 7777},
      {"Marked later (cat)", 40000},
      {"Clip: the jump", 60000},
      {"Colour  002  001      V     C         (ann)", 90000},
      {"Fixed  line two (ann)", 3600000},
  };
  return moments;
}

// The goldens' three exports: without done notes and review notes, with done notes, with both.
struct Variant {
  const char* name;
  bool include_done;
  ReviewChoice review;
  // How many markers the file must hold; without it a lost marker would go unseen by the loop that
  // looks up those present.
  std::size_t markers;
};
constexpr Variant k_variants[] = {{"plain", false, ReviewChoice::none, 5},
                                  {"done", true, ReviewChoice::none, 6},
                                  {"full", true, ReviewChoice::all, 10}};

// Runs the export's steps in their real order: filter the notes, filter the logs, plan, write. A
// failure is reported and gives an empty string, so the loop over rates and variants goes on.
std::string golden_text(const FrameRate& rate, const Variant& variant) {
  std::vector<Note> notes = notes_of_file(testing::golden_notes(), testing::k_marker_doc,
                                          testing::k_marker_path, variant.include_done);
  std::vector<Log> logs = logs_to_export({testing::golden_log()}, variant.review);
  auto plan = plan_markers(std::move(notes), logs, testing::k_marker_path, rate);
  EXPECT_TRUE(plan) << plan.error().full_text();
  if (!plan) return {};
  EXPECT_EQ(plan->file_name, "A001_C002 markers.edl");
  auto text = marker_file_text(plan->title, plan->rows, rate.timebase);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// On a reading error the test is marked as failed and an empty file comes back, so callers need a
// check on the marker count before they index into the markers.
testing::EdlFile read_marker_file(const std::string& text, unsigned timebase) {
  auto read = testing::read_edl(text, timebase);
  if (const std::string* why = std::get_if<std::string>(&read)) {
    ADD_FAILURE() << "not a marker file: " << *why;
    return {};
  }
  return std::get<testing::EdlFile>(std::move(read));
}

TEST(MarkerFile, EqualsTheGoldensAndReadsBackAtEveryRate) {
  for (const FrameRate& rate : frame_rates()) {
    for (const Variant& variant : k_variants) {
      SCOPED_TRACE(std::string(rate.label) + " " + variant.name);
      const std::string text = golden_text(rate, variant);
      // The bytes are compared first; the reading back below then checks the meaning, which a
      // wrong golden file could not show.
      EXPECT_EQ(text, test::read_file(
                          testing::marker_golden(MONTARO_SOURCE_DIR, rate.label, variant.name)));
      const testing::EdlFile file = read_marker_file(text, static_cast<unsigned>(rate.timebase));
      EXPECT_EQ(file.title, "A001_C002.mov notes");
      EXPECT_EQ(file.markers.size(), variant.markers);
      for (const testing::EdlMarker& marker : file.markers) {
        SCOPED_TRACE(marker.comment);
        // The comment is the link back to the source note, since the file itself holds timeline
        // frames and not milliseconds.
        const auto moment = golden_moments().find(marker.comment);
        ASSERT_NE(moment, golden_moments().end());
        // Goes from the timecode back to the moment, so a mistake in the rounding, the one-hour
        // start or the timebase would show here.
        EXPECT_TRUE(testing::within_half_frame(marker, static_cast<unsigned>(rate.timebase),
                                               moment->second, rate.numerator, rate.denominator));
      }
    }
  }
}

TEST(MarkerFile, TheOneFrameEventLine) {
  const std::vector<MarkerRow> rows = {{"Blue", "Note 01", 0, "At the start"}};
  auto text = marker_file_text("A001.mov notes", rows, 25);
  ASSERT_TRUE(text);
  // Frame 0 lands on 01:00:00:00 and ends one frame later, and the pair appears twice. The two
  // spaces that end the event line are part of the expected bytes.
  EXPECT_EQ(*text,
            "TITLE: A001.mov notes\r\nFCM: NON-DROP FRAME\r\n\r\n"
            "001  001      V     C        01:00:00:00 01:00:00:01 01:00:00:00 01:00:00:01  \r\n"
            "At the start |C:ResolveColorBlue |M:Note 01 |D:1\r\n");
  // Without markers the header stands alone.
  EXPECT_EQ(*marker_file_text("x", {}, 25), "TITLE: x\r\nFCM: NON-DROP FRAME\r\n");
}

TEST(MarkerFile, NoFieldCanStartALineOrAField) {
  // Each field tries to break out in its own way: the colour carries a whole second event, the
  // name a line break, the comment a "|" and the various separators. The literal is split after
  // "\x01" and "\x7f" so that the next letter is not read as another hex digit.
  const std::vector<MarkerRow> rows = {
      {"Red\r\n002  001      V     C        01:00:00:00", "Note\r\n01", 3,
       " a|b\nc\rd\te\x01"
       "f\x7f"
       "g\u0085h\u2028i\u2029j "},
      {"red", "  Flag\u00a002\u3000", 4, "\u3000x\u3000"},
      {"Cream", "Clip 01", 5, ""},
  };
  auto text = marker_file_text("Title\r\n|x", rows, 30);
  ASSERT_TRUE(text);
  const testing::EdlFile file = read_marker_file(*text, 30);
  // A count of three shows that the event hidden in the first colour did not become a fourth; it
  // also guards the indexing below.
  ASSERT_EQ(file.markers.size(), 3u);
  EXPECT_EQ(file.title, "Title  /x");
  EXPECT_EQ(file.markers[0].colour, "Blue");
  EXPECT_EQ(file.markers[0].name, "Note  01");
  // Each separator turned into one space and the ends were trimmed, while the letters between them
  // all survived.
  EXPECT_EQ(file.markers[0].comment, "a/b c d e f g h i j");
  EXPECT_EQ(file.markers[1].colour, "Blue");  // colour names are matched exactly
  // The no-break space inside the name stays, as white space is trimmed from the ends but not
  // replaced within; the ideographic space at the end is gone.
  EXPECT_EQ(file.markers[1].name, "Flag\u00a002");
  EXPECT_EQ(file.markers[1].comment, "x");
  EXPECT_EQ(file.markers[2].colour, "Cream");
  // An empty comment still gives a full marker line that can be read back.
  EXPECT_EQ(file.markers[2].comment, "");
}

TEST(MarkerFile, EventNumbersGoOnPast999) {
  // All the rows share one frame, so the running number alone tells the events apart.
  std::vector<MarkerRow> rows(1000, MarkerRow{"Blue", "Note", 1, "n"});
  auto text = marker_file_text("t", rows, 24);
  ASSERT_TRUE(text);
  const testing::EdlFile file = read_marker_file(*text, 24);
  ASSERT_EQ(file.markers.size(), 1000u);
  // The leading CR LF pins the number to the start of its line, so 1000 is not found as the tail
  // of some longer number.
  EXPECT_NE(text->find("\r\n1000  001      V     C        "), std::string::npos);
  EXPECT_NE(text->find("\r\n999  001 "), std::string::npos);
}

TEST(MarkerFile, MomentsFarIntoAClipStayExactAtEveryRate) {
  // 2^47 and past it 64-bit products would wrap; hours are not wrapped at 24.
  const std::uint64_t moments[] = {0,
                                   19,
                                   20,
                                   (std::uint64_t{1} << 47) - 1,
                                   std::uint64_t{1} << 47,
                                   std::uint64_t{1} << 60,
                                   ~std::uint64_t{0}};
  for (const FrameRate& rate : frame_rates()) {
    SCOPED_TRACE(rate.label);
    std::vector<Note> notes;
    for (std::uint64_t at : moments) {
      // The moment itself is the note's text, and with no author it comes back as a bare number
      // that can be parsed from the file.
      notes.push_back(testing::marker_note("note", at, std::to_string(at), "Mint", "", 0));
    }
    // Skips plan_markers, since a single list of notes needs no merging, and the moments are
    // already in time order.
    auto rows = note_markers(notes, rate.numerator, rate.denominator);
    ASSERT_TRUE(rows);
    auto text = marker_file_text("t", *rows, rate.timebase);
    ASSERT_TRUE(text) << text.error().full_text();
    const testing::EdlFile file = read_marker_file(*text, static_cast<unsigned>(rate.timebase));
    // Without the count, a file that lost its largest moments would still pass the loop below.
    ASSERT_EQ(file.markers.size(), std::size(moments));
    for (const testing::EdlMarker& marker : file.markers) {
      // Checks the last digits of frames beyond 10^18 too, where arithmetic in doubles would
      // already have lost them.
      EXPECT_TRUE(testing::within_half_frame(marker, static_cast<unsigned>(rate.timebase),
                                             std::stoull(marker.comment), rate.numerator,
                                             rate.denominator))
          << marker.comment;
    }
  }
  // The largest moment at 60 fps, worked out by hand: (2·t·60 + 1000) div 2000.
  const std::vector<Note> largest = {
      testing::marker_note("note", ~std::uint64_t{0}, "", "", "", 0)};
  auto last = note_markers(largest, 60, 1);
  ASSERT_TRUE(last);
  // 18446744073709551615 · 0.06 is 1106804644422573096.9, and the half frame added before the
  // division lifts it to the next whole frame.
  EXPECT_EQ(last->front().frame, 1106804644422573097u);
}

TEST(MarkerFile, AFramePastTheLastTimelineFrameIsRefused) {
  const std::uint64_t max = ~std::uint64_t{0};
  // The hour is 3600 · 25 = 90000 frames, so the in frame is exactly the largest 64-bit number and
  // the out frame would be one past it.
  const std::vector<MarkerRow> rows = {{"Blue", "Note\n07", max - 3600 * 25, "x"}};
  auto text = marker_file_text("t", rows, 25);
  ASSERT_FALSE(text);
  // The name in the message has its line break replaced by a space, like the names in the file.
  EXPECT_EQ(text.error().message(),
            "Note 07 lies too far into the clip for a marker at this frame rate.");
  // One frame earlier the out frame is the largest 64-bit number itself, which is still accepted.
  const std::vector<MarkerRow> last = {{"Blue", "Note 08", max - 3600 * 25 - 1, "x"}};
  EXPECT_TRUE(marker_file_text("t", last, 25));
}

}  // namespace
}  // namespace montaro::review
